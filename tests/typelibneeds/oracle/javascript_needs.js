// What acorn finds in gjs programs: the namespaces they import through gi://
// URLs, imports.gi and the package module, and the versions they state, in the
// forms typelibneeds reads. Reads file names on standard input, one per line;
// prints "FILE<TAB>namespaces<TAB>NS=VERSION pairs", or "FILE<TAB>!why" for a
// file that acorn cannot parse. Used by compare.py; ACORN names acorn's module.
'use strict';
const fs = require('fs');
const acorn = require(process.env.ACORN || 'acorn');

const NAMESPACE = /^[A-Za-z_][A-Za-z0-9_]*$/;
const VERSION = /^[A-Za-z0-9._-]+$/;

function parse(source) {
    const options = {ecmaVersion: 'latest', allowHashBang: true, allowReturnOutsideFunction: true,
        allowAwaitOutsideFunction: true};
    try {
        return acorn.parse(source, {...options, sourceType: 'module'});
    } catch (moduleError) {
        return acorn.parse(source, {...options, sourceType: 'script'});
    }
}

const isName = (node, name) => node && node.type === 'Identifier' && node.name === name;
const member = (node, object, property) => node && node.type === 'MemberExpression' &&
    !node.computed && isName(node.property, property) && object(node.object);
const importsGi = node => member(node, o => isName(o, 'imports'), 'gi');
const importsPackage = node => isName(node, 'pkg') ||
    member(node, o => isName(o, 'imports'), 'package');

function text(node) {
    if (node && node.type === 'Literal' && typeof node.value === 'string')
        return node.value;
    if (node && node.type === 'TemplateLiteral' && node.expressions.length === 0)
        return node.quasis[0].value.raw;
    return null;
}

function needs(tree) {
    const names = new Set();
    const versions = new Set();
    const add = (name, version) => {
        if (typeof name !== 'string' || !NAMESPACE.test(name))
            return;
        if (version !== undefined && (typeof version !== 'string' || !VERSION.test(version)))
            return;
        names.add(name);
        if (version !== undefined)
            versions.add(`${name}=${version}`);
    };
    const url = value => {
        if (typeof value !== 'string' || !value.startsWith('gi://') || value.length <= 5)
            return;
        const rest = value.slice(5);
        const query = rest.indexOf('?');
        let version;
        if (query >= 0) {
            for (const field of rest.slice(query + 1).split('&')) {
                if (field.startsWith('version='))
                    version = field.slice(8);
            }
        }
        add(query >= 0 ? rest.slice(0, query) : rest, version);
    };
    // The names that import gjs's module gi (import gi from 'gi'), hoisted as
    // imports are.
    const giModules = new Set();
    for (const node of tree.body) {
        if (node.type === 'ImportDeclaration' && text(node.source) === 'gi') {
            for (const specifier of node.specifiers) {
                if (specifier.type === 'ImportDefaultSpecifier')
                    giModules.add(specifier.local.name);
            }
        }
    }
    const visit = node => {
        if (!node || typeof node.type !== 'string')
            return;
        if (node.type === 'CallExpression' && node.callee.type === 'MemberExpression' &&
            !node.callee.computed && node.callee.object.type === 'Identifier' &&
            giModules.has(node.callee.object.name) && isName(node.callee.property, 'require')) {
            const [first, second] = node.arguments;
            if (text(first) !== null)
                add(text(first), second && text(second) !== null ? text(second) : undefined);
        }
        if (node.type === 'ImportDeclaration' || node.type === 'ImportExpression')
            url(text(node.source));
        if (node.type === 'MemberExpression' && !node.computed && importsGi(node.object) &&
            node.property.type === 'Identifier' && node.property.name !== 'versions')
            add(node.property.name);
        if (node.type === 'AssignmentExpression' && node.operator === '=' &&
            node.left.type === 'MemberExpression' &&
            member(node.left.object, importsGi, 'versions')) {
            const key = node.left.computed ? text(node.left.property) : node.left.property.name;
            if (text(node.right) !== null)
                add(key, text(node.right));
        }
        const pattern = node.type === 'VariableDeclarator' ? [node.id, node.init]
            : node.type === 'AssignmentExpression' ? [node.left, node.right] : null;
        if (pattern && pattern[0].type === 'ObjectPattern' && importsGi(pattern[1])) {
            for (const property of pattern[0].properties) {
                if (property.type === 'Property' && !property.computed &&
                    property.key.type === 'Identifier')
                    add(property.key.name);
            }
        }
        if (node.type === 'CallExpression' && node.callee.type === 'MemberExpression' &&
            !node.callee.computed && importsPackage(node.callee.object)) {
            const method = node.callee.property.name;
            const [first, second] = node.arguments;
            if (method === 'require' && first && first.type === 'ObjectExpression') {
                for (const property of first.properties) {
                    if (property.type !== 'Property' || property.computed)
                        continue;
                    const key = property.key.type === 'Identifier' ? property.key.name
                        : text(property.key);
                    if (key !== null && text(property.value) !== null)
                        add(key, text(property.value));
                }
            }
            if ((method === 'requireSymbol' || method === 'checkSymbol') && text(first) !== null)
                add(text(first), second && text(second) !== null ? text(second) : undefined);
        }
        for (const key of Object.keys(node)) {
            const child = node[key];
            if (Array.isArray(child))
                child.forEach(visit);
            else if (child && typeof child.type === 'string')
                visit(child);
        }
    };
    visit(tree);
    return [names, versions];
}

const files = fs.readFileSync(0, 'utf8').split('\n').filter(line => line);
for (const file of files) {
    let tree;
    try {
        tree = parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        console.log(`${file}\t!${error.message}`);
        continue;
    }
    const [names, versions] = needs(tree);
    console.log(`${file}\t${[...names].sort().join(' ')}\t${[...versions].sort().join(' ')}`);
}
