#!/usr/bin/env python3
"""scripts/check-readme-names on a small tree of its own, one planted fault a case: a README whose
"Depends on" omits a module its target links, names one it does not link, names one of a higher
floor, names one only as a prose word, or a `Class::member` pair whose member is another class's,
each fails; the same tree put right passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

HEADER = """#pragma once
namespace zs::a {
class Widget {
  public:
    void draw();
};
class Other {
  public:
    void paint();
};
} // namespace zs::a
"""


def tree(root, depends, names, links=""):
    files = {
        "platform/a/CMakeLists.txt": "zs_add_library(zs_a zs::a CORE SOURCES A.cpp)\n"
        f"target_link_libraries(zs_a PUBLIC zs::time\n                      PRIVATE zs::b{links})\n",
        "platform/a/A.h": HEADER,
        "platform/a/A.cpp": '#include "a/A.h"\nvoid zs::a::Widget::draw() {}\nvoid zs::a::Other::paint() {}\n',
        "platform/a/README.md": f"# platform/a\n\nWidgets: {names}.\n\n{depends}\n",
        "platform/b/CMakeLists.txt": "zs_add_library(zs_b zs::b CORE SOURCES B.cpp)\n",
        "platform/b/B.cpp": "int b() { return 0; }\n",
        "platform/b/README.md": "# platform/b\n\nDepends on: nothing.\n",
        "platform/time/CMakeLists.txt": "zs_add_library(zs_time zs::time CORE SOURCES T.cpp)\n",
        "platform/time/T.cpp": "int t() { return 0; }\n",
        "platform/time/README.md": "# platform/time\n\nDepends on: nothing.\n",
        "platform/c/CMakeLists.txt": "zs_add_library(zs_c zs::c CORE SOURCES C.cpp)\n",
        "platform/c/C.cpp": "int c() { return 0; }\n",
        "platform/c/README.md": "# platform/c\n\nDepends on: nothing.\n",
        "server/shell/CMakeLists.txt": "zs_add_library(zs_shell_run zs::shell_run CORE SOURCES S.cpp)\n",
        "server/shell/S.cpp": "int s() { return 0; }\n",
        "server/shell/README.md": "# server/shell\n\nDepends on: nothing.\n",
    }
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def check(depends, names, links=""):
    with tempfile.TemporaryDirectory() as root:
        tree(root, depends, names, links)
        r = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


RIGHT = "Depends on `platform/time` and `zs::b`. Nothing in platform/c may depend on it."
cases = [
    # name, "Depends on" paragraph, backticked names, rc, a text the report must hold, extra links
    ("all right", RIGHT, "`Widget::draw`, `zs::a::Other::paint`", 0, "", ""),
    ("a linked module left out", "Depends on `platform/time`.", "`Widget::draw`", 1,
     'links platform/b (floor 1, platform), which "Depends on" does not name', ""),
    ("a module named that is not linked", "Depends on `platform/time`, `zs::b` and `platform/c`.", "`Widget::draw`",
     1, '"Depends on" names platform/c (floor 1, platform), which its targets do not link', ""),
    ("a module of a higher floor", "Depends on `platform/time`, `zs::b` and `server/shell`.", "`Widget::draw`", 1,
     '"Depends on" names server/shell (floor 5, shell), above this module (floor 1, platform)', " zs::shell_run"),
    ("a module named only as a prose word", "Depends on `platform/time` and the b layer.", "`Widget::draw`", 1,
     '"Depends on" names platform/b (floor 1, platform) only as a prose word', ""),
    ("no Depends line at all", "", "`Widget::draw`", 1, 'no "Depends on" line', ""),
    ("another class's member", RIGHT, "`Widget::paint`", 1, "Widget has no member paint", ""),
    ("a member no class has", RIGHT, "`zs::a::Other::draws`", 1, "draws is in no source file", ""),
]
failed = 0
for name, depends, names, rc, text, links in cases:
    got_rc, out = check(depends, names, links)
    if got_rc != rc or text not in out:
        print(f"FAIL {name}: rc {got_rc} (want {rc}), output:\n{out}")
        failed += 1
    else:
        print(f"ok   {name}")
sys.exit(1 if failed else 0)
