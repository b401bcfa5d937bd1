#!/usr/bin/env python3
"""The layering of src/, checked from the source text alone.

    check_layers.py SRC_DIR    checks the tree and names every violation by file and line
    check_layers.py --self-test  runs the checks over small trees of known faults

Checks:
  includes     a folder includes only the folders ALLOWED names for it, and a
               header of HEADER_USERS only from the folders named for it
  cycles       the include graph between folders has no cycle
  units        inside UNIT_ORDERED folders the include graph between units (a .h
               and its .cpp) has no cycle: no include runs back up
  main-window  no file of app/ but the main window's own units includes its header
  qt           QT_FREE folders include no Qt header
  transports   outside TRANSPORT_OWNERS nothing calls a transport or makes a bulk reader
  waits        outside TRANSPORT_OWNERS no reply wait is defined

Python 3 standard library only.
"""

import os
import re
import sys
import tempfile

# --- the rules -----------------------------------------------------------------

# What each folder of src/ may include, its own folder included. A folder
# that is not here is itself a violation: give it a row first.
_FEATURE_BASE = {"protocol", "link", "device", "platform", "resources"}
ALLOWED = {
    "protocol": {"protocol"},
    "link": {"protocol", "link"},
    "device": {"protocol", "link", "device"},
    # The history archive over Qt SQL, fed by the logger layer.
    "archive": {"protocol", "link", "device", "accounts", "signing", "archive"},
    # The one vocabulary of logger writes and its audit path, over the
    # archive's Qt-free header.
    "operations": {"protocol", "link", "device", "accounts", "archive", "signing", "operations"},
    # Passwords and the rights of each role, pure (libsodium only).
    "accounts": {"accounts"},
    # The site key and its signatures (OpenSSL's libcrypto only).
    "signing": {"signing"},
    # The figures of a history, pure; the reports made of them over Qt Gui.
    "analysis": {"protocol", "analysis"},
    "report": {"protocol", "analysis", "signing", "report"},
    # The dialog layer over Qt Widgets; protocol/ for its number parsing.
    "platform": {"platform", "protocol"},
    "resources": {"resources", "platform"},
    # The panels and windows of one feature each: the layers below, never
    # one another.
    "calibration": _FEATURE_BASE | {"accounts", "operations", "calibration"},
    "gprs": _FEATURE_BASE | {"accounts", "operations", "gprs"},
    "label": _FEATURE_BASE | {"accounts", "operations", "label"},
    "history": _FEATURE_BASE | {"analysis", "history"},
    "app": _FEATURE_BASE
    | {"accounts", "operations", "calibration", "gprs", "label", "history", "archive", "analysis", "report", "signing", "app"},
    # The command line: the logger layer and nothing of the windows.
    "ctl": {"protocol", "link", "device", "accounts", "archive", "operations", "analysis", "report", "signing", "ctl"},
}

# Headers of a folder that reach further down than the folder's other users
# may, and the only folders that may include them. The panels write through
# perform.h and ILoggerSource; the audit path (over the archive) is for the
# front ends that own an archive.
HEADER_USERS = {
    "operations/audit.h": {"operations", "app", "ctl"},
}

# Folders that must build without Qt.
QT_FREE = {"protocol", "link", "device", "operations", "analysis", "ctl", "accounts", "signing"}
# Folders that may use these Qt modules only, each header named with its
# module (<QtSql/QSqlQuery>) so that the module shows.
QT_MODULES = {"archive": ("QtCore", "QtSql"), "report": ("QtCore", "QtGui")}

# The only folders that choose a transport or a reply wait. Everybody else
# hands a link::LinkSettings to a device::Logger or a device::Downloader.
TRANSPORT_OWNERS = {"link", "device"}

# Calls that talk to a serial port or a socket directly.
TRANSPORT_CALLS = [
    "SerialTransact",
    "SerialTransactVar",
    "DirectSerialTransact",
    "NetTransact",
    "NetTransactVar",
    "TransactVarReply",
    "MakeLinks",
]
# Types whose object is a transport of its own. Naming one by reference or
# pointer, or a member of it (a Downloader hook gets the Downloader's
# BulkReader&; BulkReader::Progress), makes none.
TRANSPORT_TYPES = ["BulkReader", "CSerialPort"]
# The shared serial channel itself.
TRANSPORT_GLOBALS = ["g_pSharedPort", "g_csSharedPort"]

# Folders whose units include one another in one direction only: a unit
# never includes one that includes it.
UNIT_ORDERED = {"app", "ctl"}

# The main window's header, and the only files that may include it: the units
# that implement CRavexToolDlg's methods and the application that makes the
# window. The windows it opens see it through app/window_context.h.
MAIN_WINDOW_HEADER = "app/ravex_tool_dlg.h"
MAIN_WINDOW_UNITS = {
    "app/ravex_tool_dlg.h",
    "app/ravex_tool_dlg.cpp",
    "app/device_handlers.cpp",
    "app/history_download.cpp",
    "app/history_export.cpp",
    "app/history_view.cpp",
    "app/ravex_tool_app.cpp",
}

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".ipp", ".inl", ".in")

# --- reading the source ---------------------------------------------------------

_RAW_STRING_START = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')


def strip_source(text):
    """Two copies of `text` with every comment blanked out: the first keeps
    string and character literals (for #include "..."), the second blanks
    their contents too. Line breaks stay where they were."""
    keep = []
    blank = []
    i = 0
    n = len(text)

    def put(chars, in_literal=False):
        keep.append(chars)
        if in_literal:
            blank.append("".join(c if c == "\n" else " " for c in chars))
        else:
            blank.append(chars)

    def spaces(chars):
        s = "".join(c if c == "\n" else " " for c in chars)
        keep.append(s)
        blank.append(s)

    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            end = text.find("\n", i)
            end = n if end < 0 else end
            # A line comment ends at a line break not escaped by a backslash.
            while end < n and text[end - 1] == "\\":
                nxt = text.find("\n", end + 1)
                end = n if nxt < 0 else nxt
            spaces(text[i:end])
            i = end
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            spaces(text[i:end])
            i = end
        elif c == "R" or (c in "uUL8" and _RAW_STRING_START.match(text, i)):
            m = _RAW_STRING_START.match(text, i)
            if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                close = ")" + m.group(1) + '"'
                end = text.find(close, m.end())
                end = n if end < 0 else end + len(close)
                put(text[i : m.end()])
                put(text[m.end() : end - len(close)], in_literal=True)
                put(text[end - len(close) : end])
                i = end
            else:
                put(c)
                i += 1
        elif c == '"' or c == "'":
            if c == "'" and _is_digit_separator(text, i):
                put(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j, n - 1)
            put(c)
            put(text[i + 1 : j], in_literal=True)
            put(text[j])
            i = j + 1
        else:
            put(c)
            i += 1
    return "".join(keep), "".join(blank)


def _is_digit_separator(text, i):
    """A quote inside a number (1'000'000) rather than a character literal."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_."):
        j -= 1
    return j < i and text[j].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


_QUOTED_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
_ANGLE_INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[ \t]*<([^>]+)>", re.M)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


class SourceFile:
    def __init__(self, root, path):
        self.path = path
        self.rel = os.path.relpath(path, root).replace(os.sep, "/")
        self.folder = self.rel.split("/")[0] if "/" in self.rel else ""
        with open(path, encoding="utf-8", errors="replace") as f:
            self.text = f.read()
        self.code, self.bare = strip_source(self.text)

    def quoted_includes(self):
        for m in _QUOTED_INCLUDE.finditer(self.code):
            yield line_of(self.code, m.start()), m.group(1)

    def angle_includes(self):
        for m in _ANGLE_INCLUDE.finditer(self.code):
            yield line_of(self.code, m.start()), m.group(1).strip()

    def includes(self, known):
        """(line, target, angle, as written) of every include the layering
        rules look at: each "quoted" one, and each <angle> one that names a
        file of src/ (the build puts src/ on the include path, so it reaches
        that file as surely as a quoted one)."""
        for line, target in self.quoted_includes():
            yield line, target, False, '"%s"' % target
        for line, target in self.angle_includes():
            if _normal(target) in known:
                yield line, target, True, "<%s>" % target


def source_files(root):
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(SourceFile(root, os.path.join(dirpath, name)))
    return files


def _normal(path):
    """`path` with every "." and "name/.." taken out: app/../app/x.h is app/x.h."""
    return os.path.normpath(path).replace(os.sep, "/")


def _relative(target):
    return target.split("/")[0] in (".", "..")


def included_folder(source, target, folders, angle=False):
    """The src/ folder an #include "target" (or <target>, `angle`) reaches (a
    generated header such as resources/ravex_version.h counts as its
    folder's), or None when it reaches outside src/."""
    if "/" not in target and not angle:
        return source.folder or None  # beside the including file
    path = included_path(source, target, angle)
    if path == ".." or path.startswith("../") or "/" not in path:
        return None
    first = path.split("/")[0]
    if first in folders or (_relative(target) and not angle):
        return first
    return None


def included_path(source, target, angle=False):
    """The path inside src/ that an #include "target" names, as the file's own
    folder or src/ resolves it; an <angle> one, as src/ resolves it."""
    if not angle and ("/" not in target or _relative(target)):
        return _normal(os.path.join(os.path.dirname(source.rel), target))
    return _normal(target)


def unit_of(rel):
    """app/archive_dlg.h and app/archive_dlg.cpp are the unit app/archive_dlg."""
    return os.path.splitext(rel)[0]


# --- the checks -------------------------------------------------------------------


class Report:
    def __init__(self):
        self.sections = {}

    def add(self, check, where, text):
        self.sections.setdefault(check, []).append((where, text))

    def count(self):
        return sum(len(v) for v in self.sections.values())

    def lines(self):
        out = []
        for check, items in self.sections.items():
            out.append("%s: %d" % (check, len(items)))
            for where, text in items:
                out.append("  %s: %s" % (where, text))
        return out


def check_includes(files, folders, known, report):
    """Returns the folder graph: edges[a][b] = first (file:line, target) of a including b."""
    edges = {}
    unknown = set()
    for f in files:
        if not f.folder:
            report.add("includes", f.rel, "a file directly in src/ belongs to no layer")
            continue
        if f.folder not in ALLOWED and f.folder not in unknown:
            unknown.add(f.folder)
            report.add("includes", f.folder + "/",
                       "folder %s/ has no row in the layering table of %s" % (f.folder, os.path.basename(__file__)))
        for line, target, angle, written in f.includes(known):
            to = included_folder(f, target, folders, angle)
            where = "%s:%d" % (f.rel, line)
            if to is None:
                report.add("includes", where, '%s is no file of src/' % written)
                continue
            if to != f.folder:
                edges.setdefault(f.folder, {}).setdefault(to, (where, written))
            users = HEADER_USERS.get(included_path(f, target, angle))
            if users is not None and f.folder not in users:
                report.add("includes", where, '%s/ may not include %s: only %s do'
                           % (f.folder, written, ", ".join(u + "/" for u in sorted(users))))
            allowed = ALLOWED.get(f.folder)
            if allowed is not None and to not in allowed:
                report.add("includes", where, '%s/ may not include %s/ (%s); it may include %s'
                           % (f.folder, to, written, ", ".join(sorted(allowed - {f.folder})) or "nothing else"))
    return edges


def check_cycles(edges, report, check="cycles", mark="/"):
    """Every strongly connected group of nodes (folders, or units marked with
    no slash), with one include per edge of a cycle through it."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    nodes = sorted(set(edges) | {w for ws in edges.values() for w in ws})
    for v in nodes:
        if v not in index:
            visit(v)
    for group in groups:
        members = set(group)
        cycle = _one_cycle(group[0], edges, members)
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            where, target = edges[a][b]
            steps.append('%s%s -> %s%s (%s %s)' % (a, mark, b, mark, where, target))
        rest = sorted(members - set(cycle))
        text = "; ".join(steps)
        if rest:
            text += "; through it also %s" % ", ".join(g + mark for g in rest)
        report.add(check, " -> ".join(g + mark for g in cycle), text)


def _one_cycle(start, edges, members):
    """A shortest way from `start` back to itself through `members`."""
    previous = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(edges.get(v, {})):
            if w == start:
                path = [v]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if w in members and w not in previous:
                previous[w] = v
                queue.append(w)
    return [start]


def check_units(files, known, report):
    """Inside each UNIT_ORDERED folder, the include graph between its units has no cycle."""
    edges = {}
    for f in files:
        if f.folder not in UNIT_ORDERED:
            continue
        for line, target, angle, written in f.includes(known):
            path = included_path(f, target, angle)
            if path.split("/")[0] != f.folder:
                continue
            a, b = unit_of(f.rel), unit_of(path)
            if a != b:
                edges.setdefault(a, {}).setdefault(b, ("%s:%d" % (f.rel, line), written))
    check_cycles(edges, report, check="units", mark="")


def check_main_window(files, known, report):
    for f in files:
        if f.folder != MAIN_WINDOW_HEADER.split("/")[0] or f.rel in MAIN_WINDOW_UNITS:
            continue
        for line, target, angle, written in f.includes(known):
            if included_path(f, target, angle) == MAIN_WINDOW_HEADER:
                report.add("main-window", "%s:%d" % (f.rel, line),
                           "includes the main window's header (%s); only its own units do, "
                           "a window it opens sees it through app/window_context.h" % written)


def check_qt(files, report):
    for f in files:
        modules = QT_MODULES.get(f.folder)
        if f.folder not in QT_FREE and modules is None:
            continue
        for line, target in f.angle_includes():
            if not re.match(r"Q[A-Za-z]", target):
                continue
            where = "%s:%d" % (f.rel, line)
            if modules is None:
                report.add("qt", where, "%s/ must build without Qt: <%s>" % (f.folder, target))
            elif target.split("/")[0] not in modules:
                report.add("qt", where, "%s/ may use Qt %s only, named with the module: <%s>"
                           % (f.folder, " and ".join(modules), target))


_CALL = re.compile(r"\b(%s)\s*\(" % "|".join(TRANSPORT_CALLS))
_TYPE = re.compile(r"\b(%s)\b(?!\s*(?:&|\*|::))" % "|".join(TRANSPORT_TYPES))
_GLOBAL = re.compile(r"\b(%s)\b" % "|".join(TRANSPORT_GLOBALS))
_WAIT_CONSTANT = re.compile(r"\b(?:constexpr|const)\b[^;=(){}]*?\b(k\w*WaitMs)\s*[={]")
_WAIT_MEMBER = re.compile(r"\bserialReplyMs\b")
# Any other name for a wait given its number of milliseconds here (a
# member's default, a local), and a link::Waits made up on the spot.
_WAIT_NUMBER = re.compile(r"\b(\w*WaitMs)\s*(?:=|\{)\s*[0-9]")
_WAITS_MADE = re.compile(r"\bWaits\s*\{\s*[0-9]")


def check_transports_and_waits(files, report):
    for f in files:
        if f.folder in TRANSPORT_OWNERS:
            continue
        # Declarations of these names live in link/; an #include line names none.
        for pattern, what in ((_CALL, "calls the transport %s directly"),
                              (_TYPE, "makes a %s of its own"),
                              (_GLOBAL, "reaches the shared serial channel (%s)")):
            for m in pattern.finditer(f.bare):
                if re.search(r"\b(?:class|struct)\s+$", f.bare[max(0, m.start() - 16) : m.start()]):
                    continue  # a declaration makes nothing
                report.add("transports", "%s:%d" % (f.rel, line_of(f.bare, m.start())),
                           (what % m.group(1)) + "; only link/ and device/ choose a transport")
        for m in _WAIT_CONSTANT.finditer(f.bare):
            report.add("waits", "%s:%d" % (f.rel, line_of(f.bare, m.start(1))),
                       "defines the reply wait %s; waits are written in link/ and device/ only" % m.group(1))
        constants = {m.start(1) for m in _WAIT_CONSTANT.finditer(f.bare)}
        for m in _WAIT_NUMBER.finditer(f.bare):
            if m.start(1) not in constants:
                report.add("waits", "%s:%d" % (f.rel, line_of(f.bare, m.start(1))),
                           "gives the wait %s its milliseconds; waits are written in link/ and device/ only"
                           % m.group(1))
        for pattern in (_WAIT_MEMBER, _WAITS_MADE):
            for m in pattern.finditer(f.bare):
                report.add("waits", "%s:%d" % (f.rel, line_of(f.bare, m.start())),
                           "sets a serial reply wait itself; the command table of device/logger.cpp gives every wait")


def check_tree(root):
    files = source_files(root)
    folders = {name for name in os.listdir(root) if os.path.isdir(os.path.join(root, name))}
    known = {f.rel for f in files}
    report = Report()
    edges = check_includes(files, folders, known, report)
    check_cycles(edges, report)
    check_units(files, known, report)
    check_main_window(files, known, report)
    check_qt(files, report)
    check_transports_and_waits(files, report)
    return len(files), report


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: %s SRC_DIR | --self-test" % os.path.basename(argv[0]), file=sys.stderr)
        return 2
    count, report = check_tree(argv[1])
    if report.count() == 0:
        print("layering: %d files, no violation" % count)
        return 0
    print("layering: %d violation(s) in %d files" % (report.count(), count))
    for line in report.lines():
        print(line)
    return 1


# --- self test -------------------------------------------------------------------

# A tree that breaks no rule, in every way the checks must let pass.
CLEAN_TREE = {
    "protocol/frame.h": '#pragma once\n#include <vector>\n#include "protocol/domain.h"\n',
    "protocol/domain.h": "#pragma once\n",
    "link/link.h": '#include "protocol/frame.h"\nconstexpr int kCommandWaitMs = 300;\n'
                   "int SerialTransact(int);\nclass BulkReader {};\n",
    "device/logger.cpp": '#include "device/logger.h"\n#include "link/link.h"\n'
                         "void F() { SerialTransact(1); MakeLinks(s); BulkReader r; }\n",
    "device/logger.h": "#pragma once\n",
    "gprs/panel.h": '#include "device/logger.h"\n',
    "platform/dialog.h": '#include "protocol/frame.h"\n#include <QWidget>\n',
    "resources/templates.cpp": '#include "platform/dialog.h"\n#include "templates.h"\n',
    "resources/templates.h": "",
    "history/chart.cpp": '#include "device/logger.h"\n#include "resources/templates.h"\n'
                         "// SerialTransact(1) in a comment, kTableWaitMs = 5\n"
                         'const char* text = "NetTransact(x) serialReplyMs";\n'
                         "const int big = 1'000'000; char q = '\"'; int w = kTableWaitMs;\n",
    "app/window.cpp": '#include "history/chart.h"\n#include "device/downloader.h"\n'
                      "link::LinkSettings settings; device::Downloader d(hooks);\n"
                      "hooks.firstByteWait = [](link::BulkReader& reader, int ms) { return true; };\n"
                      "link::BulkReader::Progress p; /* CSerialPort port;\n g_pSharedPort */\n"
                      "namespace link { class CSerialPort; }\n"
                      'auto raw = R"(MakeLinks(s) ")";\n',
    "ctl/main.cpp": '#include "device/logger.h"\n#include "link/link.h"\n#include "ravex_version.h"\n'
                    '#include "ctl/commands.h"\n',
    "ctl/commands.h": "#pragma once\n",
    "ctl/commands.cpp": '#include "ctl/commands.h"\n#include "ctl/args.h"\n',
    "ctl/args.h": "#pragma once\n",
    # The main window's units include its header; the window it opens, only
    # the small interface that the main window implements.
    "app/ravex_tool_dlg.h": '#pragma once\n#include "app/window_context.h"\n',
    "app/ravex_tool_dlg.cpp": '#include "app/ravex_tool_dlg.h"\n#include "app/child_dlg.h"\n',
    "app/history_view.cpp": '#include "ravex_tool_dlg.h"\n',
    "app/window_context.h": "#pragma once\n",
    "app/child_dlg.h": '#pragma once\n#include "app/window_context.h"\n',
    "app/child_dlg.cpp": '#include "app/child_dlg.h"\n#include "window_context.h"\n',
    "archive/archive.cpp": '#include "device/logger.h"\n#include <QtCore/QString>\n#include <QtSql/QSqlQuery>\n',
    # The panels write through perform.h; the front ends audit through audit.h.
    "operations/perform.h": "#pragma once\n",
    "operations/audit.h": '#pragma once\n#include "archive/archive.h"\n',
    "operations/audit.cpp": '#include "audit.h"\n',
    "label/writes.cpp": '#include "operations/perform.h"\n',
    "ctl/audit.cpp": '#include "operations/audit.h"\n',
    "app/audit.cpp": '#include "operations/audit.h"\n',
}

# One fault each: the file it goes into, its text, the checks that must
# report it (no other) and the text the first of them must give.
FAULTS = [
    ("link/up.h", '#pragma once\n#include "device/logger.h"\n', ("includes", "cycles"),
     'link/up.h:2: link/ may not include device/ ("device/logger.h")'),
    ("calibration/panel.cpp", '#include "gprs/panel.h"\n', "includes",
     "calibration/panel.cpp:1: calibration/ may not include gprs/"),
    ("gprs/audit.cpp", '#include "operations/perform.h"\n#include "operations/audit.h"\n', "includes",
     'gprs/audit.cpp:2: gprs/ may not include "operations/audit.h": only app/, ctl/, operations/ do'),
    ("ctl/window.cpp", '#include "platform/dialog.h"\n', "includes",
     "ctl/window.cpp:1: ctl/ may not include platform/"),
    ("tools/x.cpp", "int x;\n", "includes", "folder tools/ has no row"),
    ("history/back.cpp", '#include "app/window.h"\n', ("cycles", "includes"),
     'app/ -> history/ (app/window.cpp:1 "history/chart.h"); history/ -> app/ (history/back.cpp:1 "app/window.h")'),
    ("app/sim.cpp", '#include "sim/logger_state.h"\n', "includes", 'app/sim.cpp:1: "sim/logger_state.h" is no file of src/'),
    ("device/ui.cpp", "\n#include <QString>\n", "qt", "device/ui.cpp:2: device/ must build without Qt: <QString>"),
    ("link/ui.cpp", "#  include <QtCore/QObject>\n", "qt", "link/ui.cpp:1: link/ must build without Qt"),
    ("archive/view.cpp", "#include <QtWidgets/QWidget>\n", "qt",
     "archive/view.cpp:1: archive/ may use Qt QtCore and QtSql only"),
    ("archive/chart.cpp", "#include <QPainter>\n", "qt", "archive/chart.cpp:1: archive/ may use Qt QtCore and QtSql only"),
    ("archive/up.cpp", '#include "history/chart.h"\n', "includes", "archive/up.cpp:1: archive/ may not include history/"),
    ("label/dlg.cpp", "void F() {\n  link::DirectSerialTransact (r, 1);\n}\n", "transports",
     "label/dlg.cpp:2: calls the transport DirectSerialTransact directly"),
    ("app/bulk.cpp", "link::BulkReader reader_;\n", "transports", "app/bulk.cpp:1: makes a BulkReader of its own"),
    ("app/port.h", "\n\nlink::CSerialPort m_port{10000};\n", "transports", "app/port.h:3: makes a CSerialPort"),
    ("ctl/links.cpp", "auto l = link::MakeLinks(settings);\n", "transports", "ctl/links.cpp:1: calls the transport MakeLinks"),
    ("gprs/net.cpp", "int n = NetTransactVar(e, r);\n", "transports", "gprs/net.cpp:1: calls the transport NetTransactVar"),
    ("app/lock.cpp", "std::lock_guard l(link::g_csSharedPort);\n", "transports", "app/lock.cpp:1: reaches the shared serial channel"),
    ("label/wait.cpp", "namespace {\nconstexpr int kTableReadWaitMs = 500;\n}\n", "waits",
     "label/wait.cpp:2: defines the reply wait kTableReadWaitMs"),
    ("app/wait.h", "struct W {\n    static constexpr int kSerialReplyWaitMs{300};\n};\n", "waits",
     "app/wait.h:2: defines the reply wait kSerialReplyWaitMs"),
    ("ctl/wait.cpp", "link::Waits w;\nw.serialReplyMs = 800;\n", "waits", "ctl/wait.cpp:2: sets a serial reply wait"),
    ("app/waits.cpp", "f(link::Waits{ 500 });\n", "waits", "app/waits.cpp:1: sets a serial reply wait"),
    ("app/child_dlg.cpp", '#include "app/child_dlg.h"\n#include "app/ravex_tool_dlg.h"\n',
     ("main-window", "units"), 'app/child_dlg.cpp:2: includes the main window\'s header ("app/ravex_tool_dlg.h")'),
    ("app/other_dlg.h", '#pragma once\n#include "../app/ravex_tool_dlg.h"\n', "main-window",
     "app/other_dlg.h:2: includes the main window's header"),
    ("app/child_dlg.h", '#pragma once\n#include "ravex_tool_dlg.h"\n', ("units", "main-window"),
     'app/child_dlg -> app/ravex_tool_dlg (app/child_dlg.h:2 "ravex_tool_dlg.h"); '
     'app/ravex_tool_dlg -> app/child_dlg (app/ravex_tool_dlg.cpp:2 "app/child_dlg.h")'),
    # Spelt another way, the same header: named from src/ in angle brackets,
    # or through a "." or a way out and back in.
    ("app/angle_dlg.cpp", "#include <vector>\n#include <app/ravex_tool_dlg.h>\n", "main-window",
     "app/angle_dlg.cpp:2: includes the main window's header (<app/ravex_tool_dlg.h>)"),
    ("app/round_dlg.cpp", '#include "app/../app/ravex_tool_dlg.h"\n', "main-window",
     'app/round_dlg.cpp:1: includes the main window\'s header ("app/../app/ravex_tool_dlg.h")'),
    ("app/dot_dlg.cpp", '#include "app/./ravex_tool_dlg.h"\n', "main-window",
     'app/dot_dlg.cpp:1: includes the main window\'s header ("app/./ravex_tool_dlg.h")'),
    ("app/child_dlg.h", '#pragma once\n#include <app/ravex_tool_dlg.h>\n', ("units", "main-window"),
     "app/child_dlg -> app/ravex_tool_dlg (app/child_dlg.h:2 <app/ravex_tool_dlg.h>)"),
    ("app/child_dlg.h", '#pragma once\n#include "app/./ravex_tool_dlg.h"\n', ("units", "main-window"),
     'app/child_dlg -> app/ravex_tool_dlg (app/child_dlg.h:2 "app/./ravex_tool_dlg.h")'),
    ("label/back.cpp", "#include <app/child_dlg.h>\n", "includes",
     "label/back.cpp:1: label/ may not include app/ (<app/child_dlg.h>)"),
    ("label/round.cpp", '#include "label/../app/child_dlg.h"\n', "includes",
     'label/round.cpp:1: label/ may not include app/ ("label/../app/child_dlg.h")'),
    ("ctl/args.h", '#pragma once\n#include "commands.h"\n', "units",
     'ctl/args -> ctl/commands (ctl/args.h:2 "commands.h"); ctl/commands -> ctl/args (ctl/commands.cpp:2 "ctl/args.h")'),
    ("ctl/bulk.h", "struct Limits {\n    int firstByteWaitMs = 10000;\n};\n", "waits",
     "ctl/bulk.h:2: gives the wait firstByteWaitMs its milliseconds"),
]


def _write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        _write_tree(root, CLEAN_TREE)
        _, report = check_tree(root)
        if report.count():
            failures.append("clean tree reported:\n    " + "\n    ".join(report.lines()))
    for rel, text, checks, expected in FAULTS:
        checks = (checks,) if isinstance(checks, str) else checks
        with tempfile.TemporaryDirectory() as root:
            _write_tree(root, CLEAN_TREE)
            _write_tree(root, {rel: text})
            _, report = check_tree(root)
            found = ["%s: %s" % (where, what) for where, what in report.sections.get(checks[0], [])]
            if not any(expected in line for line in found):
                failures.append("%s: expected %s violation %r, got %s" % (rel, checks[0], expected, report.lines()))
            if set(report.sections) != set(checks):
                failures.append("%s: expected %s only, got %s" % (rel, "/".join(checks), report.lines()))
    for failure in failures:
        print("FAIL " + failure)
    print("self test: %d of %d cases failed" % (len(failures), len(FAULTS) + 1) if failures
          else "self test: clean tree and %d faults as expected" % len(FAULTS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
