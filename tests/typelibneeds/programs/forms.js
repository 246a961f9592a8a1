// Forms of gjs imports beside text that only looks like them; the readers and
// acorn must find the same namespaces and versions here.
const {Gtk, Gio: G} = imports.gi;
imports.gi.versions['Gdk'] = '4.0';
imports.package.checkSymbol('Checked', '1');
imports.package.requireSymbol('Required');
pkg.require({'Soup': '3.0', Adw: '1'});
if (x) /'/.test(y);
while (x) { y(); }
/'/.test(z);
let q = i++ / 2 + '/';
let r = a[1] / 2 + '/' + {a: 1} / 2 + '/';
const t = `${'gi://Inner'} imports.gi.Template ${`nested ${imports.gi.Nested}`}`;
const Adw = (await import(`gi://Adw?version=1`)).default;
x-->0; const After = imports.gi.After;
other.package.checkSymbol('No');
