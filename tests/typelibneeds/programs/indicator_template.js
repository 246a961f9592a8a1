// A project template that the program copies out for its users: no code of it.
const {Clutter} = imports.gi;
