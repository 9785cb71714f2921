#!/usr/bin/env python3
"""The layer check on a copy of the tree: the copy as it is passes, and each fault put into it,
one at a time, is refused at the line that carries it.

tests/layers/check_layers_test.py SOURCE-TREE"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
check = source / 'scripts' / 'check-layers'
folders = ('pc', 'door', 'app', 'tools', 'build', 'tests', 'fuzz', 'bench')
suffixes = {'.h', '.cpp', '.md'}


def insert_at_line_2(*lines):
    def edit(text):
        first, rest = text.split('\n', 1)
        return '\n'.join([first, *lines, rest])
    return edit


def delete_line(line):
    def edit(text):
        assert line + '\n' in text, line
        return text.replace(line + '\n', '', 1)
    return edit


def blank_reason_of_row(starting):
    def edit(text):
        rows = [row for row in text.splitlines() if row.startswith(starting)]
        assert len(rows) == 1, starting
        cells = rows[0].split('|')
        cells[-2] = ' '
        return text.replace(rows[0], '|'.join(cells))
    return edit


# What is put where, and the fault the check must report for it (the start of a line of its output).
faults = [
    ('a project header in angle brackets, from above', 'door/io/input.cpp',
     insert_at_line_2('#include <pc/host/config.h>'), r'door/io/input\.cpp:2: includes <pc/host/config\.h>, a header of the tree'),
    ('the same header from above, in quotes', 'door/io/input.cpp',
     insert_at_line_2('#include "pc/host/config.h"'), r'door/io/input\.cpp:2: door/ includes "pc/host/config\.h", which is not beneath it'),
    ('an operating-system header in the kit', 'door/io/input.cpp',
     insert_at_line_2('#include <unistd.h>'), r'door/io/input\.cpp:2: door/ may not include <unistd\.h>'),
    ('an operating-system header in quotes', 'door/io/input.cpp',
     insert_at_line_2('#include "unistd.h"'), r'door/io/input\.cpp:2: door/ may not include <unistd\.h>'),
    ('an operating-system header split over a continued line', 'door/io/input.cpp',
     insert_at_line_2('#include \\', '  <unistd.h>'), r'door/io/input\.cpp:2: door/ may not include <unistd\.h>'),
    ('a header the check cannot read', 'door/io/input.cpp',
     insert_at_line_2('#include QUARVEL_HOST_HEADER'), r'door/io/input\.cpp:2: an include the check cannot read'),
    ('a new include from door/io into door/call', 'door/io/input.cpp',
     insert_at_line_2('#include "door/call/lifecycle.h"'), r'door/io/input\.cpp:2: door/io includes "door/call/lifecycle\.h"'),
    ('the same include by a relative name', 'door/io/output.cpp',
     insert_at_line_2('#include "../call/lifecycle.h"'), r'door/io/output\.cpp:2: door/io includes "door/call/lifecycle\.h"'),
    ('an include another file of the subsystem may make', 'door/serial/serial_isr.cpp',
     insert_at_line_2('#include "door/io/input.h"'), r'door/serial/serial_isr\.cpp:2: door/serial includes "door/io/input\.h"'),
    ('the kit\'s base including a subsystem', 'door/base/delay.cpp',
     insert_at_line_2('#include "door/io/output.h"'), r'door/base/delay\.cpp:2: the base of the kit includes "door/io/output\.h"'),
    ('the kit reaching into the tests', 'door/io/input.cpp',
     insert_at_line_2('#include "tests/support/files.h"'), r'door/io/input\.cpp:2: door/ includes "tests/support/files\.h"'),
    ('a C function of the host declared by hand', 'door/base/delay.cpp',
     insert_at_line_2('extern "C" int usleep(unsigned);'), r'door/base/delay\.cpp:2: declares a C function by hand'),
    ('a host header in the application', 'app/restore.cpp',
     insert_at_line_2('#include <sys/prctl.h>'), r'app/restore\.cpp:2: app/ may not include <sys/prctl\.h>'),
    ('a new operating-system header in the machine', 'pc/pit8254.cpp',
     insert_at_line_2('#include <unistd.h>'), r'pc/pit8254\.cpp:2: pc/ may not include <unistd\.h>'),
    ('a library the tools are not given', 'tools/lib/catalog.cpp',
     insert_at_line_2('#include <libtelnet.h>'), r'tools/lib/catalog\.cpp:2: tools/ may not include <libtelnet\.h>'),
    ('an allowed include nothing makes any more', 'door/serial/serial_isr.cpp',
     delete_line('#include "door/console/timekeeping.h"'),
     r'ARCHITECTURE\.md:\d+: allows door/serial/serial_isr\.cpp to include "door/console/timekeeping\.h", but none does'),
    ('an allowed include without its reason', 'ARCHITECTURE.md',
     blank_reason_of_row('| `door/serial/serial_isr.cpp`'), r'ARCHITECTURE\.md:\d+: an allowed include needs its reason'),
]


class LayerCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix='check-layers-')
        cls.tree = pathlib.Path(cls.scratch.name)
        keep = lambda folder, names: [n for n in names
                                      if not (pathlib.Path(folder) / n).is_dir() and pathlib.Path(n).suffix not in suffixes]
        for folder in folders:
            shutil.copytree(source / folder, cls.tree / folder, ignore=keep)
        shutil.copy(source / 'ARCHITECTURE.md', cls.tree / 'ARCHITECTURE.md')

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_check(self):
        result = subprocess.run([sys.executable, str(check), str(self.tree)], capture_output=True, text=True)
        return result.returncode, result.stderr

    def test_the_tree_as_it_is_passes(self):
        code, output = self.run_check()
        self.assertEqual((code, output), (0, ''))

    def test_each_fault_is_refused_where_it_is(self):
        for name, rel, edit, expected in faults:
            with self.subTest(name):
                path = self.tree / rel
                original = path.read_text()
                path.write_text(edit(original))
                try:
                    code, output = self.run_check()
                finally:
                    path.write_text(original)
                self.assertEqual(code, 1, output)
                self.assertTrue(any(re.match(expected, line) for line in output.splitlines()),
                                f'expected a line like {expected!r}, got:\n{output}')

    def test_an_exception_of_the_machine_no_longer_needed_is_refused(self):
        # the first operating-system header the machine still includes, taken out
        host_include = re.compile(r'^#include <([a-z/]+\.h)>$', re.M)
        found = [(path, m) for path in sorted((self.tree / 'pc').glob('*.cpp')) for m in [host_include.search(path.read_text())] if m]
        if not found:
            self.skipTest('the machine includes no operating-system header any more')
        path, m = found[0]
        original = path.read_text()
        path.write_text(original.replace(m.group(0) + '\n', '', 1))
        try:
            code, output = self.run_check()
        finally:
            path.write_text(original)
        self.assertEqual(code, 1, output)
        self.assertIn(f'pc/{path.name}: no longer includes <{m.group(1)}>', output)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
