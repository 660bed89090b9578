"""For each compound file named, the length olefile reads of every stream.

usage: olefile_lengths.py FILE...
Prints one line per stream: the file, the stream's path (parts joined by '/')
and the number of bytes read, or "error" where olefile refuses it; a file that
does not open prints "FILE - error".
"""
import sys

import olefile

for source in sys.argv[1:]:
    try:
        ole = olefile.OleFileIO(source)
    except Exception:
        print(f"{source} - error")
        continue
    with ole:
        for parts in sorted(ole.listdir(streams=True, storages=False)):
            try:
                length = len(ole.openstream(parts).read())
            except Exception:
                length = "error"
            print(f"{source} {'/'.join(parts)} {length}")
