imports.gi.versions.Gtk = '3.0';
imports.gi.versions['WebKit2'] = '4.0';
const {
    Gio,
    GLib: G,
    Gtk,
} = imports.gi;
const Pango = imports.gi.Pango;
pkg.require({'Gdk': '3.0', Champlain: '0.12'});
imports.package.require({'Clutter': '1.0'});
if (!pkg.checkSymbol('Soup', '3.0'))
    pkg.requireSymbol('Soup', '2.4');
