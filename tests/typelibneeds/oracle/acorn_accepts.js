// Whether acorn parses each program: file names on standard input, one per line,
// each followed by a tab and "module" or "script"; prints "FILE<TAB>!why" for each
// file that acorn rejects, nothing for the others. ACORN names acorn's module.
'use strict';
const fs = require('fs');
const acorn = require(process.env.ACORN || 'acorn');

const lines = fs.readFileSync(0, 'utf8').split('\n').filter(line => line);
for (const line of lines) {
    const [file, sourceType] = line.split('\t');
    try {
        acorn.parse(fs.readFileSync(file, 'utf8'), {ecmaVersion: 'latest', sourceType,
            allowHashBang: true, allowReturnOutsideFunction: true,
            allowAwaitOutsideFunction: true});
    } catch (error) {
        console.log(`${file}\t!${error.message}`);
    }
}
