#!/usr/bin/env python3
"""Checks the built TarvoTool.exe itself: a GUI-subsystem PE32 for i386 that imports only DLLs
Windows ships, with a manifest that asks for administrator rights."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from pe_file import NotPE, PeFile  # noqa: E402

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
dlls = sorted({m.lower() for m in re.findall(r'DLL Name: (\S+)', dump)})
foreign = [d for d in dlls if re.match(r'(libstdc\+\+|libwinpthread|libgcc_s|libprotobuf|libjsoncpp)', d)]
if foreign:
    failures.append('imports runtime DLLs that Windows lacks: ' + ', '.join(foreign))
system = {'advapi32.dll', 'comctl32.dll', 'comdlg32.dll', 'gdi32.dll', 'gdiplus.dll', 'kernel32.dll',
          'msvcrt.dll', 'ole32.dll', 'oleaut32.dll', 'setupapi.dll', 'shell32.dll', 'shlwapi.dll',
          'user32.dll', 'uxtheme.dll', 'version.dll', 'wininet.dll', 'ws2_32.dll', 'rpcrt4.dll'}
unknown = [d for d in dlls if d not in system and not d.startswith('api-ms-win-')]
if unknown:
    failures.append('imports DLLs outside the system set: ' + ', '.join(unknown))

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
print('ok: PE32 i386 GUI, system DLLs only, requireAdministrator')
