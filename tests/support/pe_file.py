"""Reads what the release checks need from a Windows PE file: its kind (program or DLL), its machine,
its resources by type and number, and the strings of its version resource. Standard library only.
"""
import struct

MACHINES = {0x14C: 'x86 (i386)', 0x8664: 'x86-64', 0xAA64: 'ARM64', 0x1C4: 'ARM'}
RT_VERSION = 16
_IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
_IMAGE_FILE_DLL = 0x2000


class NotPE(ValueError):
    """The bytes are not a well-formed PE file; the message says why."""


class PeFile:
    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b'MZ':
            raise NotPE('no MZ header')
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if pe + 24 > len(data) or data[pe:pe + 4] != b'PE\0\0':
            raise NotPE('no PE header')
        (self.machine, sections, self.timestamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from('<HHIIIHH', data, pe + 4)
        optional = pe + 24
        if optional + optional_size > len(data) or optional_size < 2:
            raise NotPE('truncated optional header')
        magic = struct.unpack_from('<H', data, optional)[0]
        if magic not in (0x10B, 0x20B):
            raise NotPE(f'unknown optional header {magic:#x}')
        self.is_pe32_plus = magic == 0x20B
        self.subsystem = struct.unpack_from('<H', data, optional + 68)[0]
        directories = optional + (112 if self.is_pe32_plus else 96)
        count = struct.unpack_from('<I', data, directories - 4)[0]
        self._rsrc_rva, self._rsrc_size = (struct.unpack_from('<II', data, directories + 16)
                                           if count > 2 else (0, 0))
        self._sections = []
        table = optional + optional_size
        for i in range(sections):
            at = table + 40 * i
            if at + 40 > len(data):
                raise NotPE('truncated section table')
            size, rva, raw_size, raw_at = struct.unpack_from('<IIII', data, at + 8)
            self._sections.append((rva, max(size, raw_size), raw_at))

    @property
    def is_dll(self):
        return bool(self.characteristics & _IMAGE_FILE_DLL)

    @property
    def is_program(self):
        return bool(self.characteristics & _IMAGE_FILE_EXECUTABLE_IMAGE) and not self.is_dll

    @property
    def machine_name(self):
        return MACHINES.get(self.machine, f'machine {self.machine:#x}')

    def _offset(self, rva):
        for start, size, raw_at in self._sections:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise NotPE(f'RVA {rva:#x} outside every section')

    def _directory(self, at, base):
        """(key, target offset, is a subdirectory) of each entry of the resource directory at `at`;
        a key is an int, or an upper-case name."""
        named, numbered = struct.unpack_from('<HH', self.data, at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from('<II', self.data, at + 16 + 8 * i)
            if name & 0x80000000:
                name_at = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from('<H', self.data, name_at)[0]
                key = self.data[name_at + 2:name_at + 2 + 2 * length].decode('utf-16-le').upper()
            else:
                key = name
            yield key, base + (target & 0x7FFFFFFF), bool(target & 0x80000000)

    def resource(self, kind, number):
        """The bytes of resource `number` of type `kind` (a number, or a name such as 'EXE'), in
        its first language; None when there is no such resource."""
        if not self._rsrc_rva:
            return None
        base = self._offset(self._rsrc_rva)
        wanted = kind.upper() if isinstance(kind, str) else kind
        for key, at, is_dir in self._directory(base, base):
            if key != wanted or not is_dir:
                continue
            for key2, at2, is_dir2 in self._directory(at, base):
                if key2 != number or not is_dir2:
                    continue
                for _, leaf, is_dir3 in self._directory(at2, base):
                    if is_dir3:
                        continue
                    rva, size = struct.unpack_from('<II', self.data, leaf)
                    start = self._offset(rva)
                    return self.data[start:start + size]
        return None

    def version_strings(self):
        """Name -> text of every string of the version resource's StringFileInfo ({} without one)."""
        block = self.resource(RT_VERSION, 1)
        return _string_file_info(block) if block else {}


def _version_node(block, at):
    """One node of a version resource: (key, value bytes, value is text, children, end offset)."""
    length, value_length, is_text = struct.unpack_from('<HHH', block, at)
    end = at + length
    key_end = at + 6
    while block[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = block[at + 6:key_end].decode('utf-16-le')
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = block[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child + 6 <= end:
        node = _version_node(block, child)
        if node[4] <= child:
            break
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, is_text, children, end


def _string_file_info(block):
    strings = {}
    _, _, _, children, _ = _version_node(block, 0)
    for key, _, _, tables, _ in children:
        if key != 'StringFileInfo':
            continue
        for _, _, _, entries, _ in tables:
            for name, value, _, _, _ in entries:
                strings[name] = value.decode('utf-16-le').rstrip('\0')
    return strings
