# Forms of gi's imports beside forms that only look like them; the readers and
# Python's ast module must find the same namespaces and versions here.
import importlib as il
import os, gi.repository.Listed as listed, sys
from typing import TYPE_CHECKING

import gi as g
from gi import require_version as rv, require_versions
from importlib import import_module

g.require_version('Aliased', '1.0')
rv('Bound', '2.0')
require_versions({'Many': '3', 'More': '4'})
il.import_module('gi.repository.Imported')
import_module("gi.repository.Bare")
importlib.import_module('gi.repository.Plain')
il.import_module('os.path')
isinstance(listed, gi.repository.GObject.Object)
try:
    pass
except (OSError, gi.repository.GLib.GError):
    pass
if TYPE_CHECKING:
    from gi.repository import Never
elif False:
    from gi.repository import Runs
if False:
    from gi.repository import Dead
other.require_version('Other', '1.0')
x.gi.require_version('Deeper', '1.0')
text = f"{'from gi.repository import Fstring'} {value!r:>{width}}"
from gi.repository.Sub import name
from gi.repository import (A, B as b,
    C)
