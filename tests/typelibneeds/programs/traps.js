// import Gtk from 'gi://Comment';
/* imports.gi.versions.Block = '1.0';
   imports.gi.Block */
const s = "imports.gi.String";
const t = `template ${'gi://Inner'} imports.gi.Template ${`nested ${x}`}`;
const re = /imports.gi.Regex/g;
const spaced = / imports.gi.Spaced[/]imports.gi.Class/;
const half = 4 / 2; const other = 'x' / 1;
let x = a / b / c, y = (d) / e;
try {
    imports.gi.versions.Optional = '2.0';
    const Optional = imports.gi.Optional;
} catch (e) {
    log(e);
}
const Real = imports.gi.Real;
