#!/usr/bin/env python3
"""The include check on small trees made here: what it must find and what it must let pass."""

import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location(
    'check_includes', os.path.join(HERE, '..', '..', 'scripts', 'check-includes.py'))
check_includes = importlib.util.module_from_spec(found)
found.loader.exec_module(check_includes)


class Fixture:
    """Two libraries: Low (folders A and B, public Include/) and High, which links Low."""

    def __init__(self, root):
        self.root = root
        self.files = {}

    def write(self, path, *includes):
        self.files[path] = ''.join(f'#include "{name}"\n' for name in includes)

    def check(self, folders=('Low', 'High'), extra_search=()):
        for path, text in self.files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as out:
                out.write(text)
        low, high = (f'{self.root}/Low', f'{self.root}/High')
        description = os.path.join(self.root, 'libraries.txt')
        with open(description, 'w') as out:
            out.write(f'library Low\nhome {low}\nown {low}/Include\nown {low}/A\nown {low}/B\n'
                      f'public {low}/Include\nsearch {low}/Include\nsearch {low}/A\nsearch {low}/B\n')
            out.write(''.join(f'source {self.root}/{p}\n' for p in self.files if p.startswith('Low/') and p.endswith('.cpp')))
            out.write(f'library High\nhome {high}\nown {high}\nsearch {high}\nsearch {low}/Include\n')
            out.write(''.join(f'search {self.root}/{d}\n' for d in extra_search))
            out.write(''.join(f'source {self.root}/{p}\n' for p in self.files if p.startswith('High/') and p.endswith('.cpp')))
        libraries = check_includes.read_description(description)
        return check_includes.check(libraries, list(folders), self.root)


class CheckIncludesTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.tree = Fixture(self.temp.name)
        # Floors: B over A; the public header of A's module; High over Low's door.
        self.tree.write('Low/A/Base.h')
        self.tree.write('Low/A/Base.cpp', 'Base.h', 'Low/Base.h')
        self.tree.write('Low/Include/Low/Base.h')
        self.tree.write('Low/Include/Low/Types.h', 'Low/Base.h')
        self.tree.write('Low/B/Top.cpp', 'Base.h', 'Low/Types.h')
        self.tree.write('High/User.cpp', 'Low/Types.h')

    def tearDown(self):
        self.temp.cleanup()

    def test_floors_pass(self):
        self.assertEqual(self.tree.check(), [])

    def test_a_lower_folder_including_a_higher_one_is_a_cycle(self):
        self.tree.write('Low/B/Top.h')
        self.tree.write('Low/A/Base.cpp', 'Base.h', 'Top.h')
        faults = self.tree.check()
        self.assertEqual(len(faults), 1)
        self.assertIn('Low: folders include each other in a cycle', faults[0])
        self.assertIn('Low/A/Base.cpp:2 includes Top.h', faults[0])
        self.assertIn('Low/B/Top.cpp:1 includes Base.h', faults[0])
        # A library left out of the folder check may keep it.
        self.assertEqual(self.tree.check(folders=('High',)), [])

    def test_a_public_header_belongs_to_the_folder_of_its_source(self):
        # Low/Top.h is B's (B/Top.cpp): A reaching it goes up, and B reaches A through Types.h,
        # a header of no folder.
        self.tree.write('Low/Include/Low/Top.h')
        self.tree.write('Low/A/Base.cpp', 'Base.h', 'Low/Top.h')
        self.tree.write('Low/B/Top.cpp', 'Low/Types.h')
        faults = self.tree.check()
        self.assertEqual(len(faults), 1)
        self.assertIn('Low/A/Base.cpp:2 includes Low/Top.h', faults[0])
        self.assertIn('Low/B/Top.cpp:1 includes Low/Types.h, which includes Low/Include/Low/Base.h', faults[0])

    def test_a_public_header_may_not_include_a_private_one(self):
        self.tree.write('Low/Include/Low/Base.h', 'Top.h')
        self.tree.write('Low/B/Top.h')
        self.assertEqual(self.tree.check(), ['Low/Include/Low/Base.h:1: the public header includes the private Top.h'])

    def test_another_librarys_private_header_is_refused(self):
        self.tree.write('High/User.cpp', 'Low/Types.h', '../Low/A/Base.h')
        faults = self.tree.check()
        self.assertEqual(faults, ['High/User.cpp:2: High includes ../Low/A/Base.h, a private header of Low'])

    def test_a_search_path_into_another_librarys_private_side_is_refused(self):
        faults = self.tree.check(extra_search=['Low/A'])
        self.assertEqual(faults[0], 'High: its search path holds Low/A, on the private side of Low')
        self.tree.write('High/User.cpp', 'Base.h')
        self.assertIn('High/User.cpp:1: High includes Base.h, a private header of Low',
                      self.tree.check(extra_search=['Low/A']))


if __name__ == '__main__':
    unittest.main()
