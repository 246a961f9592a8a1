"""from gi.repository import Docstring
gi.require_version('Doc', '1.0')"""
# from gi.repository import Comment
text = "from gi.repository import String"
raw = r'gi.require_version("Raw", "1.0") \' import gi.repository.RawTail'
fmt = f"{'from gi.repository import Fstring'}"
b = B'import gi.repository.Bytes'
triple = '''
from gi.repository import Triple
'''
other.require_version('Other', '1.0')
from gi.repository import Real
gi.require_version('Not a namespace', '1.0')
gi.require_version('Spaced', 'no version')
