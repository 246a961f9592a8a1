const {Soup, Pango} = imports.gi;
