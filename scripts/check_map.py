#!/usr/bin/env python3
# Checks that the code map says what the code does, for every name it quotes in backticks:
#   path-like (a "/" or a file extension): a file or folder under the repository or src/;
#     a bare file name may also stand in any folder of the code, tests or tools.
#   a function or type the code defines (Foo, Foo::Bar, foo()): a file the same line (or table
#     row) names, or that file's header or source beside it, defines it; a line that names no
#     file lets it be defined anywhere.
#   a member (A::B) that is no function or type: the body of the class, enum or namespace A
#     declares B, in a file the line names (or anywhere when it names none).
#   any other identifier (a library's call, a field, a constant): it occurs as a word in the
#     code or texts of a file the line names (never only in a comment), or anywhere when the
#     line names none.
#   an arrow between two names (A → B): B is called in the body of A's definition.
#   anything else (switches, values): must occur as written somewhere in the searched places.
# Non-code names (settings keys, files the program writes) go in double quotes instead.
# Usage: scripts/check_map.py repository-root  (exits 1 and lists each wrong name)
import fnmatch, glob, os, re, sys
from functools import lru_cache

root = sys.argv[1]
os.chdir(root)
SEARCH = ["src", "tests", "scripts", "tools", "resources", "cmake", "CMakeLists.txt"]
CODE = ("src", "tests", "tools")
CODE_EXT = (".cpp", ".h", ".hpp", ".cc", ".in")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof",
            "static_assert", "new", "delete", "throw", "co_return", "requires", "noexcept"}


def walk(top):
    if os.path.isfile(top):
        yield top
        return
    for d, dirs, files in os.walk(top):
        dirs[:] = sorted(x for x in dirs if x != "fixture" and not x.startswith("build"))
        for f in sorted(files):
            yield os.path.join(d, f)


def strip(text, texts=True):
    """The code without its comments and (texts) the contents of its literals (same length)."""
    out, i, n = [], 0, len(text)
    blank = lambda s: re.sub(r"[^\n]", " ", s)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(blank(text[i:j])); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text[i:j])); i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c); i += 1; continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + (blank if texts else str)(text[i + 2:j])); i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                out.append(c); i += 1; continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + (blank if texts else str)(text[i + 1:j - 1]) + c); i = j
        else:
            out.append(c); i += 1
    return "".join(out)


@lru_cache(maxsize=None)
def code_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return strip(f.read())
    except OSError:
        return ""


@lru_cache(maxsize=None)
def uncommented_of(path):
    """A source file without its comments, its texts kept (a variable's name read from the
    environment); any other file as it is."""
    text = raw_of(path)
    return strip(text, False) if path.endswith(CODE_EXT) else text


@lru_cache(maxsize=None)
def raw_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def matching(text, i, open_c, close_c):
    """Index just past the bracket that closes the one at i (len(text) when none)."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


TAIL = re.compile(r"\s*(?:const\b|noexcept\b(?:\s*\([^()]*\))?|override\b|final\b|volatile\b|mutable\b|&&|&|try\b)")


def body_after(text, close):
    """The body's opening brace after a parameter list ending at close, or -1: a definition
    goes on with qualifiers, a trailing return type or an initializer list, then its brace."""
    i = close
    while True:
        m = TAIL.match(text, i)
        if not m or m.end() == i:
            break
        i = m.end()
    rest = text[i:i + 4000]
    s = rest.lstrip()
    if s.startswith("->"):
        j = rest.find("{")
        k = rest.find(";")
        return i + j if j >= 0 and (k < 0 or j < k) else -1
    if s.startswith("{"):
        return i + rest.index("{")
    if re.match(r"=\s*0\s*;", s):
        return i + rest.index("=")  # an interface's own declaration, with no body
    if s.startswith(":") and not s.startswith("::"):
        # Initializer list: the brace that follows the last initializer.
        j = i + rest.index(":") + 1
        while j < len(text):
            m = re.compile(r"\s*[\w:<>,\s]*?([({])").match(text, j)
            if not m:
                return -1
            k = m.end(1) - 1
            end = matching(text, k, text[k], ")" if text[k] == "(" else "}")
            m2 = re.compile(r"\s*(,|\{)").match(text, end)
            if not m2:
                return -1
            if m2.group(1) == "{":
                return m2.end(1) - 1
            j = m2.end()
        return -1
    return -1


def prefix_allows(text, start):
    """A definition's name starts a line or follows its return type, never an operator."""
    j = start - 1
    while j >= 0 and text[j] in " \t":
        j -= 1
    if j < 0 or text[j] == "\n":
        return True
    c = text[j]
    if c == ">":
        return j == 0 or text[j - 1] != "-"
    if c in "*&":
        return True
    if c.isalnum() or c == "_":
        w = re.search(r"(\w+)$", text[:j + 1]).group(1)
        return w not in KEYWORDS and w not in ("else", "case", "goto", "co_await", "co_yield")
    return False


FUNC = re.compile(r"((?:~?\w+::)*~?\w+)\s*\(")


@lru_cache(maxsize=None)
def functions_of(path):
    """Every function the file defines: {qualified name: [(file, where its body opens)]}."""
    text = code_of(path)
    found = {}
    for m in FUNC.finditer(text):
        name = m.group(1)
        last = name.split("::")[-1]
        if last.lstrip("~") in KEYWORDS or not prefix_allows(text, m.start(1)):
            continue
        close = matching(text, m.end() - 1, "(", ")")
        brace = body_after(text, close)
        if brace < 0:
            continue
        found.setdefault(name, []).append((path, brace))
    return found


@lru_cache(maxsize=None)
def span_of(path, brace):
    """The body of the definition whose brace is at brace (empty for a declaration)."""
    text = code_of(path)
    return (brace, matching(text, brace, "{", "}") if text[brace] == "{" else brace)


TYPE = re.compile(r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\w+::)*(\w+)")


@lru_cache(maxsize=None)
def types_of(path):
    """Every type the file defines (a class body, an enum, an alias)."""
    text = code_of(path)
    found = set()
    for m in TYPE.finditer(text):
        rest = text[m.end():m.end() + 600]
        if re.match(r"\s*[>,=)]", rest):
            continue  # a template parameter or an elaborated type
        b, s = rest.find("{"), rest.find(";")
        p = rest.find("(")
        if b >= 0 and (s < 0 or b < s) and (p < 0 or b < p):
            found.add(m.group(1))
    for m in re.finditer(r"\busing\s+(\w+)\s*=", text):
        found.add(m.group(1))
    for m in re.finditer(r"\btypedef\b[^;{]*?(\w+)\s*;", text):
        found.add(m.group(1))
    return found


def code_files():
    return [p for top in CODE for p in walk(top) if p.endswith(CODE_EXT)]


ALL_CODE = code_files()


def defines_function(path, name):
    """Bodies of the function name (A::B or B) that the file defines."""
    parts = name.split("::")
    last = parts[-1]
    bodies = []
    for qual, spans in functions_of(path).items():
        q = qual.split("::")
        if q[-1] != last:
            continue
        # A::B written out, or B inside the body of a class A that the same file defines.
        if q[-len(parts):] == parts or (len(q) == 1 and (len(parts) == 1 or parts[-2] in types_of(path))):
            bodies.extend(spans)
    return bodies


def defines_type(path, name):
    return name.split("::")[-1] in types_of(path)


@lru_cache(maxsize=None)
def defined_anywhere(name):
    return any(defines_type(p, name) or defines_function(p, name) for p in ALL_CODE)


@lru_cache(maxsize=None)
def occurs_anywhere(word, as_word):
    pat = re.compile(r"\b" + re.escape(word) + r"\b") if as_word else None
    for top in SEARCH:
        for p in walk(top):
            if not pat:
                if word in raw_of(p):
                    return True
            elif pat.search(raw_of(p)) and pat.search(uncommented_of(p)):
                return True
    return False


def occurs_in(name, files):
    """The name occurs as a word in one of the files, not in a comment."""
    pat = re.compile(r"\b" + re.escape(name) + r"\b")
    return any(pat.search(raw_of(f)) and pat.search(uncommented_of(f)) for f in files)


OWNER = r"\b(?:class|struct|union|namespace|enum(?:\s+class|\s+struct)?)\s+(?:\w+::)*{}\b[^;{{}}()]*\{{"
MEMBER_END = re.compile(r"\s*(?:\[[^\]]*\]\s*)?[;={(,:]")


@lru_cache(maxsize=None)
def declares_member(path, name):
    """The body of the class, enum or namespace A that the file defines declares B (A::B): an
    enum's constant, or a name after its type and before what a declaration goes on with."""
    owner, member = name.split("::")[-2:]
    text = code_of(path)
    word = re.compile(r"\b" + re.escape(member) + r"\b")
    for m in re.finditer(OWNER.format(re.escape(owner)), text):
        start = m.end() - 1
        body = text[start:matching(text, start, "{", "}")]
        is_enum = m.group(0).lstrip().startswith("enum")
        for w in word.finditer(body):
            if is_enum or (prefix_allows(body, w.start()) and MEMBER_END.match(body, w.end())):
                return True
    return False


@lru_cache(maxsize=None)
def resolve_path(name):
    for d in ("", "src/"):
        if os.path.exists(d + name):
            return d + name
        hits = sorted(glob.glob(d + name)) if "*" in name else []
        if hits:
            return hits[0]
    if "/" in name:
        return None
    for top in ("src", "tests", "tools", "scripts", "cmake", "resources"):
        for p in walk(top):
            if fnmatch.fnmatch(os.path.basename(p), name):
                return p
    return None


def with_companions(f):
    out = [f] if os.path.isfile(f) else []
    for a, b in ((".cpp", ".h"), (".h", ".cpp")):
        if f.endswith(a) and os.path.isfile(f[: -len(a)] + b):
            out.append(f[: -len(a)] + b)
    return out


IDENT = re.compile(r"^[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*(\(\))?$")
PATH = re.compile(r"(/|\.(cpp|h|cmake|sh|tsv|md|txt|ini|supp)$)")
TICKED = re.compile(r"`([^`]*)`")
problems = []


def report(lineno, name, what):
    problems.append(f"docs/ARCHITECTURE.md:{lineno}: `{name}` {what}")


def bodies_of(name, files):
    """Bodies of the function or of the constructors of the type name, in files."""
    out = [b for f in files for b in defines_function(f, name)]
    last = name.split("::")[-1]
    if not out and any(defines_type(f, name) for f in files):
        out = [b for f in files for b in defines_function(f, last + "::" + last)]
    return out


def check_arrows(lineno, line, files):
    for cell in line.split("|"):
        # What a chain says in brackets (a note, a file) is no step of it.
        while True:
            bare = re.sub(r"\([^()→]*\)", "", cell)
            if bare == cell:
                break
            cell = bare
        pieces = cell.split("→")
        for left, right in zip(pieces, pieces[1:]):
            before = [n for n in TICKED.findall(left) if IDENT.match(n) and not PATH.search(n)]
            after = [n for n in TICKED.findall(right) if IDENT.match(n) and not PATH.search(n)]
            if not before or not after:
                continue
            caller, callee = before[-1].removesuffix("()"), after[0].removesuffix("()")
            where = files if files else ALL_CODE
            bodies = bodies_of(caller, where) or bodies_of(caller, ALL_CODE)
            if not bodies:
                continue  # its definition is reported on its own
            last = callee.split("::")[-1]
            if any(defines_type(f, callee) for f in ALL_CODE):
                pat = re.compile(r"\b" + re.escape(last) + r"\b")  # made or used there
            else:
                pat = re.compile(r"\b" + re.escape(last) + r"\b\s*(<[^;{}()]*>)?\s*[({]")
            if not any(pat.search(code_of(f), *span_of(f, b)) for f, b in bodies):
                report(lineno, callee, f"is not called by `{caller}`")


def check_line(lineno, line):
    names = TICKED.findall(line)
    if not names:
        return
    files = []
    for n in names:
        if PATH.search(n):
            p = resolve_path(n)
            if p and os.path.isfile(p):
                files += with_companions(p)
    for n in names:
        if PATH.search(n):
            if not resolve_path(n):
                report(lineno, n, "is no file or folder")
        elif IDENT.match(n):
            ident = n.removesuffix("()")
            qualified = "::" in ident
            if files:
                if any(defines_type(f, ident) or defines_function(f, ident) for f in files):
                    continue
                if qualified and any(declares_member(f, ident) for f in files):
                    continue
                if defined_anywhere(ident):
                    report(lineno, n, "is not defined in the files this line names")
                elif not qualified and not occurs_in(ident, files):
                    report(lineno, n, "is not in the files this line names")
                elif qualified:
                    report(lineno, n, "is defined nowhere in the files this line names")
            elif defined_anywhere(ident):
                continue
            elif qualified:
                if not any(declares_member(f, ident) for f in ALL_CODE):
                    report(lineno, n, "is defined nowhere")
            elif not occurs_anywhere(ident, True):
                report(lineno, n, "is found nowhere")
        elif not os.path.exists(n) and not occurs_anywhere(n, False):
            report(lineno, n, "is found nowhere")
    if "→" in line:
        check_arrows(lineno, line, files)


in_fence = False
with open("docs/ARCHITECTURE.md", encoding="utf-8") as f:
    for lineno, line in enumerate(f, 1):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if not in_fence:
            check_line(lineno, line.rstrip("\n"))

for p in problems:
    print(p)
if problems:
    print(f"check_map: {len(problems)} name(s) of the code map wrong", file=sys.stderr)
    sys.exit(1)
print("check_map: every name of the code map found where it says")
