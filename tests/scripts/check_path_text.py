#!/usr/bin/env python3
"""Refuses narrowing conversions between paths and text in src/.

With MSVC, std::filesystem::path's narrow members convert through the ANSI code page: string()
mangles a profile folder such as C:\\Users\\Žiga and throws for C:\\Users\\Đorđe, and a path built
from a std::string or const char* reads UTF-8 as code page text. Every conversion goes through
src/platform/utf8_path.h (path_to_utf8, path_from_utf8). This check reads the sources as text
(comments and the insides of string literals blanked) and reports:

  member     .string(), .generic_string(), .u8string(), .u16string(), .u32string() of a path
             anywhere but the helper; .wstring() outside src/platform/windows (where UTF-16 is the
             native form). Nothing else in src/ has members of these names.
  construct  std::filesystem::path(X) / fs::path(X) (or a declaration path p(X) / p{X}) where X
             is not a literal, a path, wide text on the Windows side, or path_from_utf8(...).
  implicit   narrow text joined or assigned to a path: "/ std::string(...)", "/ name" or
             "p = name" with name declared as std::string, std::string_view or char* in the
             same file, .get<std::string>() or .toStdString() after "/" or "/=", and
             append/concat/+=/replace_filename/replace_extension of a declared path with
             narrow text.
  c_str      .c_str() of a declared path outside src/platform/ (the shared code must not hand
             native path text to a narrow API; the platform files use their system's own form).
  stream     a declared path written with << (the stream takes string()).
  qt         QFile::encodeName / decodeName, fromLocal8Bit / toLocal8Bit, fromStdWString /
             toStdWString (locale or code page text).

What it cannot see: narrow text passed to a function parameter of type path through an
identifier it has no declaration for (members of other files, function results). Review keeps
those to the helper; the Windows build's warnings do not.

Usage: check_path_text.py [--root DIR]     check DIR/src (default: the repository)
       check_path_text.py --self-test       run the rules over tests/scripts/path_text_fixtures/
"""
import argparse
import pathlib
import re
import sys

HELPER = "src/platform/utf8_path.cpp"

# Known ASCII: the text is a constant of the program, so the code page cannot change it.
# (file, rule, a piece of the offending line, why)
ALLOWED = [
]

# Files another change is rewriting at this moment; converted when that change lands. Reported
# on every run so that they are not forgotten.
DEFERRED = [
]

PATH_T = r"(?:std::filesystem::path|std::filesystem::__cxx11::path|fs::path|filesystem::path)"
NARROW_T = r"(?:std::string_view|std::string|string_view|char\s*\*|char\s+const\s*\*)"
WIDE_T = r"(?:std::wstring_view|std::wstring|wchar_t\s*\*|wchar_t|PWSTR|LPWSTR|LPCWSTR|PCWSTR|WCHAR)"
IDENT = r"[A-Za-z_]\w*"


def blank(text):
    """Comments become spaces; string and character literals keep their prefix and quotes with
    their insides blanked ("...", L"...", u8"..."). Line breaks stay, so line numbers hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")
                                                        and text[i - 1] not in "Lu8U"):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            end = text.find(")" + delim + '"', k)
            end = n if end < 0 else end + len(delim) + 2
            body = text[i:end]
            out.append('R"' + "".join(ch if ch == "\n" else "s" for ch in body[2:-1]) + '"')
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + "s" * (min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared(code, type_pattern):
    names = set()
    for m in re.finditer(r"(?:const\s+)?" + type_pattern + r"\s*(?:const\s*)?[&*]*\s*(" + IDENT + r")\s*[;,=({)\[]", code):
        names.add(m.group(1))
    return names


def first_argument(code, start):
    """The text of the call's first argument, starting after the opening bracket."""
    depth, i = 0, start
    while i < len(code):
        c = code[i]
        if c in "([{<" and not (c == "<" and code[i - 1] == " "):
            depth += 1
        elif c in ")]}>" and depth:
            depth -= 1
        elif (c in ")]}," and depth == 0):
            return code[start:i].strip()
        i += 1
    return code[start:].strip()


def is_literal(arg):
    return re.fullmatch(r'(?:L|u8|u|U)?"s*"(?:\s*(?:L|u8|u|U)?"s*")*', arg) is not None


def check_file(rel, text):
    # Preprocessor lines hold no conversions, and their header names hold slashes.
    code = re.sub(r"(?m)^[ \t]*#.*$", lambda m: " " * len(m.group(0)), blank(text))
    windows_side = rel.startswith("src/platform/windows/")
    platform_side = rel.startswith("src/platform/")
    paths = declared(code, PATH_T) | declared(code, r"std::optional<" + PATH_T + r">")
    narrow = declared(code, NARROW_T)
    wide = declared(code, WIDE_T)
    findings = []

    def report(pos, rule, what):
        line = code.count("\n", 0, pos) + 1
        findings.append((rel, line, rule, what, text.split("\n")[line - 1].strip()))

    def narrow_text(arg):
        arg = arg.strip()
        if is_literal(arg) or re.match(r"(?:quorvel::)?path_from_utf8\(", arg):
            return False
        if re.match(r"(?:std::)?string(?:_view)?\s*[({]", arg) or ".toStdString()" in arg or ".get<std::string>()" in arg:
            return True
        head = re.match(IDENT, arg.lstrip("*&"))
        return bool(head) and head.group(0) in narrow and head.group(0) not in paths

    def acceptable_source(arg):
        arg = arg.strip()
        if not arg or is_literal(arg) or re.match(r"(?:quorvel::)?path_from_utf8\(", arg):
            return True
        bare = arg.lstrip("*&").strip()
        head = re.match(r"(" + IDENT + r")(?:(?:\.|->)(?:parent_path|filename|lexically_normal|root_path)\(\))*$", bare)
        if head and head.group(1) in paths:
            return True
        if windows_side:
            if re.match(r"(?:std::wstring|to_wide)\s*\(|L\"", bare) or ".wstring()" in bare:
                return True
            if head and head.group(1) in wide:
                return True
        return False

    for m in re.finditer(r"(?:\.|->)\s*(generic_)?(string|u8string|u16string|u32string|wstring)\s*\(\s*\)", code):
        if m.group(2) == "wstring" and windows_side:
            continue
        report(m.start(), "member", m.group(0).lstrip(".->").strip() + " converts a path to text")

    for m in re.finditer(PATH_T + r"\s*(?:(" + IDENT + r")\s*)?([({])", code):
        arg = first_argument(code, m.end())
        # A function's declaration (a return type of path) names parameters, not a source.
        if re.fullmatch(r"(?:const\s+)?[\w:]+(?:<[^()]*>)?(?:\s*const)?(?:\s+|\s*[&*]+\s*)\w+(?:\s*=.*)?", arg, re.S):
            continue
        if not acceptable_source(arg):
            report(m.start(), "construct", "path made from " + (arg or "nothing")[:40])

    for m in re.finditer(r"(?<![/*])/=?(?![/*=])\s*", code):
        rest = code[m.end():]
        arg = first_argument(rest, 0) if rest else ""
        arg = re.split(r"\s[/+]\s|\s*;", arg)[0]
        if narrow_text(arg) and (re.match(r"(?:std::)?string\s*[({]", arg) or ".toStdString()" in arg or
                                  ".get<std::string>()" in arg or re.match(IDENT, arg.lstrip("*&")).group(0) in narrow):
            report(m.start(), "implicit", "narrow text joined to a path: " + arg[:40])

    for name in paths:
        for m in re.finditer(r"\b" + re.escape(name) + r"\s*(?:\.|->)\s*(append|concat|replace_filename|replace_extension|assign)\s*\(", code):
            arg = first_argument(code, m.end())
            if not acceptable_source(arg) and not re.fullmatch(r"s*", arg):
                report(m.start(), "implicit", name + "." + m.group(1) + " with narrow text " + arg[:40])
        for m in re.finditer(r"(?<!\w)" + re.escape(name) + r"\s*(\+=|=)(?!=)\s*", code):
            arg = first_argument(code, m.end())
            arg = arg.split(";")[0]
            if narrow_text(arg) or (m.group(1) == "=" and re.match(r"(?:std::)?getenv|argv\b", arg)):
                report(m.start(), "implicit", name + " " + m.group(1) + " narrow text " + arg[:40])
        if not platform_side:
            for m in re.finditer(r"(?<![\w.>])" + re.escape(name) + r"\s*(?:\.|->)\s*c_str\s*\(", code):
                report(m.start(), "c_str", name + ".c_str() is native text")
        for m in re.finditer(r"<<\s*\*?" + re.escape(name) + r"\b(?!\s*(?:\.|->|\())", code):
            report(m.start(), "stream", name + " written to a stream")

    for m in re.finditer(r"\b(encodeName|decodeName|fromLocal8Bit|toLocal8Bit|fromStdWString|toStdWString)\b", code):
        report(m.start(), "qt", m.group(1) + " uses the locale's or code page's text")
    return findings


def allowed(finding):
    rel, _, rule, _, source = finding
    return any(rel == f and rule == r and piece in source for f, r, piece, _ in ALLOWED)


def run_tree(root):
    findings, deferred = [], []
    for file in sorted((root / "src").rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel == HELPER:
            continue
        found = [f for f in check_file(rel, file.read_text(encoding="utf-8")) if not allowed(f)]
        if any(rel == d for d, _ in DEFERRED):
            deferred += found
        else:
            findings += found
    for rel, line, rule, what, source in deferred:
        print(f"deferred: {rel}:{line}: [{rule}] {what}")
    for rel, line, rule, what, source in findings:
        print(f"{rel}:{line}: [{rule}] {what}\n    {source}")
    if findings:
        print(f"{len(findings)} narrowing path conversion(s): use path_to_utf8 / path_from_utf8 "
              "(src/platform/utf8_path.h)")
        return 1
    print("no narrowing path conversions in src/")
    return 0


def self_test(fixtures):
    """Every line of bad.cpp marked "// expect: RULE" must be reported with that rule, and
    nothing else; good.cpp must give nothing."""
    failures = 0
    for name in ("bad.cpp", "good.cpp", "windows_side.cpp"):
        text = (fixtures / name).read_text(encoding="utf-8")
        rel = ("src/platform/windows/" if name == "windows_side.cpp" else "src/util/") + name
        expected = {(i + 1, rule) for i, line in enumerate(text.split("\n"))
                    for m in [re.search(r"// expect: ([\w ]+)", line)] if m for rule in m.group(1).split()}
        got = {(line, rule) for _, line, rule, _, _ in check_file(rel, text)}
        for miss in sorted(expected - got):
            print(f"self-test: {name}:{miss[0]} should be reported as [{miss[1]}]")
            failures += 1
        for extra in sorted(got - expected):
            print(f"self-test: {name}:{extra[0]} reported as [{extra[1]}] but is fine")
            failures += 1
        print(f"self-test: {name}: {len(expected)} expected finding(s), {len(got)} reported")
    return 1 if failures else 0


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path, default=here.parent.parent)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test(here / "path_text_fixtures")
    return run_tree(args.root)


if __name__ == "__main__":
    sys.exit(main())
