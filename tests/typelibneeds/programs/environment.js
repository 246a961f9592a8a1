imports.gi.versions.Soup = '3.0';
imports.gi.versions.Pango = '1.0';
try {
    imports.gi.Soup;
} catch (e) {
    imports.gi.versions.Soup = '2.4';
    imports.gi.Soup;
}
