import gi
try:
    gi.require_version('Gtk', '4.0')
except ValueError:
    gi.require_version('Gtk', '3.0')
from gi.repository import Gtk

try:
    from gi.repository import AppIndicator3
except ImportError:
    AppIndicator3 = None

try:
    gi.require_version('Notify', '0.7')
finally:
    pass

try:
    from gi.repository import Handy
except KeyError:
    pass

try: from gi.repository import Secret
except (OSError, ImportError) as error: Secret = None
