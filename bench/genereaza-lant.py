#!/usr/bin/env python3
"""Generates a chain of nested folders, for the memory of a search in a very deep tree.

    bench/genereaza-lant.py DOSAR [ADANCIME]   (default 20000 levels)

Each level is a folder "n" holding the next; the deepest holds the file "tinta.txt". The
whole path is far longer than PATH_MAX, so folders are made relative to each other;
`rm -rf DOSAR` removes it.
"""
import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    adancime = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(sys.argv[1], exist_ok=True)
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(adancime):
        os.mkdir("n", dir_fd=fd)
        sub = os.open("n", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = sub
    os.close(os.open("tinta.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
    print(f"{adancime} niveluri in {sys.argv[1]}")


if __name__ == "__main__":
    main()
