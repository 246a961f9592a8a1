# Needs in every form Python states them, over lines as Python allows.
import gi
gi.require_version('Gtk', '3.0')
gi.require_version(u'Prefixed', R'1.0')
gi.require_version("Soup",
                   "2.4")
from gi.repository import Gtk, GLib as G
from gi.repository import (
    Gio,
    Pango,
)
from gi.repository.GObject import Object
import gi.repository.Gdk
x = 1 + \
    2; import gi.repository.Gsk
from gi.repository import Under_Score
