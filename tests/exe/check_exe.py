#!/usr/bin/env python3
"""Checks the built TarvoTool.exe itself: a GUI-subsystem PE32 for i386 with ASLR and DEP, that
imports only Windows' known DLLs (plus the common controls, which the manifest names), with a
manifest that asks for administrator rights.

The program runs elevated, usually from the user's Downloads folder. The loader takes a known DLL
from the system's own copy wherever the program is, but looks for any other imported DLL in the
program's folder first, before the program's first line runs; so every other DLL is loaded late,
from System32 (WinINet, for the reports)."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from pe_file import NotPE, PeFile  # noqa: E402

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 (the 32-bit view
# of a 64-bit system has the same names), lower-case.
KNOWN_DLLS = {'advapi32.dll', 'clbcatq.dll', 'combase.dll', 'comdlg32.dll', 'coml2.dll', 'difxapi.dll',
              'gdi32.dll', 'gdiplus.dll', 'imagehlp.dll', 'imm32.dll', 'kernel32.dll', 'msctf.dll',
              'msvcrt.dll', 'normaliz.dll', 'nsi.dll', 'ole32.dll', 'oleaut32.dll', 'psapi.dll',
              'rpcrt4.dll', 'sechost.dll', 'setupapi.dll', 'shcore.dll', 'shell32.dll', 'shlwapi.dll',
              'user32.dll', 'wldap32.dll', 'ws2_32.dll'}
# Taken from the side-by-side store: the manifest's dependency (checked below) names the version.
BY_MANIFEST = {'comctl32.dll'}

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100

exe, objdump = sys.argv[1], sys.argv[2]
failures = []

data = open(exe, 'rb').read()
try:
    pe = PeFile(data)
except NotPE as e:
    sys.exit(f'not a PE file: {e}')
if pe.machine != 0x14C:
    failures.append(f'machine {pe.machine:#x}, expected i386 (0x14c)')
if pe.is_pe32_plus:
    failures.append('optional header PE32+, expected PE32 (0x10b)')
if pe.subsystem != 2:
    failures.append(f'subsystem {pe.subsystem}, expected the Windows GUI (2)')

dump = subprocess.run([objdump, '-p', exe], capture_output=True, text=True, check=True).stdout
dll_characteristics = int(re.search(r'^DllCharacteristics\s+([0-9a-fA-F]+)', dump, re.M).group(1), 16)
relocations = re.search(r'^Entry 5 [0-9a-fA-F]+ ([0-9a-fA-F]+) Base Relocation Directory', dump, re.M)
if not dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE:
    failures.append('no ASLR: DYNAMIC_BASE is not set')
if pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not relocations or int(relocations.group(1), 16) == 0:
    failures.append('no ASLR: the relocations are stripped, so the image cannot move')
if not dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT:
    failures.append('no DEP: NX_COMPAT is not set')

dlls = sorted({m.lower() for m in re.findall(r'DLL Name: (\S+)', dump)})
unknown = [d for d in dlls if d not in KNOWN_DLLS | BY_MANIFEST]
if unknown:
    failures.append('imports DLLs that are not known DLLs, so the loader would look for them beside the '
                    'program first: ' + ', '.join(unknown))

manifest = re.search(rb'<assembly.*?</assembly>', data, re.S)
if not manifest:
    failures.append('no manifest')
else:
    text = manifest.group(0).decode('utf-8')
    for needle in ('level="requireAdministrator"', 'uiAccess="false"', '>true</dpiAware>', '>PerMonitorV2, PerMonitor</dpiAwareness>',
                   'name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                   '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'):
        if needle not in text:
            failures.append('manifest lacks ' + needle)

print('imports:', ', '.join(dlls))
if failures:
    print('\n'.join('FAIL: ' + f for f in failures))
    sys.exit(1)
print('ok: PE32 i386 GUI with ASLR and DEP, known DLLs only, requireAdministrator')
