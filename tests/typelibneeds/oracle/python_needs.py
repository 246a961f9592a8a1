"""What Python's own parser finds in a program: the namespaces it imports from
gi.repository and the versions it states through gi.require_version(s), in the
forms typelibneeds reads, skipping branches that never run (if TYPE_CHECKING:,
if False:, a name that the module binds once to a constant). Used by compare.py as the reference for the Python reader."""
import ast
import re

NAMESPACE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
VERSION = re.compile(r"[A-Za-z0-9._-]+\Z")


def constants(tree):
    """The names that the module binds once, with a constant, at its top level:
    their truth. A global statement lets any function rebind its names."""
    bound = {}

    def bind(name, times=1):
        bound[name] = bound.get(name, 0) + times

    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
            bind(node.id)
        elif isinstance(node, (ast.Global, ast.Nonlocal)):
            for name in node.names:
                bind(name, 2)
        elif isinstance(node, ast.alias):
            bind((node.asname or node.name).split(".")[0])
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bind(node.name)
        elif isinstance(node, ast.arg):
            bind(node.arg)
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bind(node.name)
    values = {}
    for node in tree.body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name) and isinstance(node, ast.Assign)
                and isinstance(node.value, ast.Constant)
                and not isinstance(node.value.value, complex)):
            values[node.targets[0].id] = bool(node.value.value)
    return {name: value for name, value in values.items() if bound.get(name) == 1}


def truth(test, fixed):
    """True or False where the program fixes the condition, else None."""
    if isinstance(test, ast.UnaryOp) and isinstance(test.op, ast.Not):
        value = truth(test.operand, fixed)
        return None if value is None else not value
    if isinstance(test, ast.Constant) and isinstance(test.value, bool):
        return test.value
    if isinstance(test, ast.Name) and test.id == "TYPE_CHECKING":
        return False
    if isinstance(test, ast.Name) and test.id in fixed:
        return fixed[test.id]
    if isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING":
        return False
    return None


def live_nodes(tree):
    """Every node but those in the branches of ifs that never run."""
    fixed = constants(tree)
    stack = [tree]
    while stack:
        node = stack.pop()
        yield node
        value = truth(node.test, fixed) if isinstance(node, ast.If) else None
        if value is not None:
            stack.extend(node.body if value else node.orelse)
            stack.append(node.test)
            continue
        stack.extend(ast.iter_child_nodes(node))


def string(node):
    return node.value if isinstance(node, ast.Constant) and isinstance(node.value, str) else None


def needs(source):
    """(namespaces, versions) of the source; raises SyntaxError and ValueError."""
    tree = ast.parse(source)
    gi_modules, importlib_modules = {"gi"}, {"importlib"}
    require_version, require_versions, import_module = set(), set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name == "gi" and alias.asname:
                    gi_modules.add(alias.asname)
                if alias.name == "importlib" and alias.asname:
                    importlib_modules.add(alias.asname)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            for alias in node.names:
                bound = alias.asname or alias.name
                if node.module == "gi" and alias.name == "require_version":
                    require_version.add(bound)
                if node.module == "gi" and alias.name == "require_versions":
                    require_versions.add(bound)
                if node.module == "importlib" and alias.name == "import_module":
                    import_module.add(bound)

    names, versions = set(), set()

    def add(name, version=None):
        if not isinstance(name, str) or not NAMESPACE.match(name):
            return
        if version is not None and (not isinstance(version, str) or not VERSION.match(version)):
            return
        names.add(name)
        if version is not None:
            versions.add(f"{name}={version}")

    def calls(func, modules, bare, attribute):
        if isinstance(func, ast.Attribute):
            return (func.attr == attribute and isinstance(func.value, ast.Name)
                    and func.value.id in modules)
        return isinstance(func, ast.Name) and func.id in bare

    for node in live_nodes(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                if parts[:2] == ["gi", "repository"] and len(parts) > 2:
                    add(parts[2])
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            if node.module == "gi.repository":
                for alias in node.names:
                    add(alias.name)
            elif node.module.startswith("gi.repository."):
                add(node.module.split(".")[2])
        elif isinstance(node, ast.Call) and node.args:
            first = node.args[0]
            if calls(node.func, gi_modules, require_version, "require_version"):
                if len(node.args) >= 2 and string(first) is not None and string(node.args[1]) is not None:
                    add(string(first), string(node.args[1]))
            elif calls(node.func, gi_modules, require_versions, "require_versions"):
                if isinstance(first, ast.Dict):
                    for key, value in zip(first.keys, first.values):
                        if string(key) is not None and string(value) is not None:
                            add(string(key), string(value))
            elif calls(node.func, importlib_modules, import_module, "import_module"):
                text = string(first)
                if text is not None and text.startswith("gi.repository."):
                    add(text[len("gi.repository."):])
    return names, versions
