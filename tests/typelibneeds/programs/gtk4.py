import gi
gi.require_version('Gtk', '4.0')
