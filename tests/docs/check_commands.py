#!/usr/bin/python3
"""Runs every shell command that the README and the guides show, exactly as
written, in a scratch copy of the tree.

  check_commands.py SOURCE_DIR SCRATCH_DIR

Every fenced block of the documents names what it holds (sh, text, cpp,
bat...). The sh blocks are run in document order, the documents in the
order of DOCUMENTS, each block in a new bash with set -e and pipefail, from
the top of the copy, with standard input closed, no terminal, and an
environment of its own: the system's PATH, a scratch HOME, LANG=C.UTF-8 and
nothing else, so that no command leans on a variable of the developer's
shell. The blocks share the copy, so a block may use what an earlier one
built. A block that the tests cannot run carries, on the line just above
it, a note that begins with "*Not run by the tests:" and says why; a block
of Windows commands (bat) must carry one. A block of any kind with the note
"*The file `PATH`:*" on the line just above it is written, as it stands,
to PATH in the copy when its turn comes, so that the commands after it
build or run it.

The copy is a clone of SOURCE_DIR's repository with the working tree's
changes laid over it. Everything runs in a private mount namespace whose
/usr/local is a scratch layer (over the real one, as root; empty, in a user
namespace, for anyone else), so that an install into /usr/local lands
nowhere but there.

Exits 0 when every block ran and ended with status 0, 1 otherwise, and 77
(a skipped test for CTest) when VOK_PROGRAM names another program to test,
when SOURCE_DIR is no git checkout, or when no mount namespace can be had.
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import time

DOCUMENTS = ["README.md", "docs/guide.md", "docs/development.md", "docs/c.md", "docs/python.md",
             "docs/javascript.md"]
SHELL = {"sh", "bash", "shell"}
WINDOWS = {"bat", "cmd", "powershell", "ps1"}
NOTE = re.compile(r"^\s*\*Not run by the tests: (.*)$")
FILE_NOTE = re.compile(r"^\s*\*The file `([^`]+)`:\*\s*$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^`\s]*)")
SKIPPED = 77
BLOCK_SECONDS = 900


class Block:
    def __init__(self, document, line, kind, text, note, file=None):
        self.document = document
        self.line = line
        self.kind = kind
        self.text = text
        self.note = note
        self.file = file

    def where(self):
        return "%s:%d" % (self.document, self.line)


def note_above(lines, i):
    """The note on the nearest line above lines[i] that is not blank, with
    the lines it runs on to (up to the blank line that ends it), or None."""
    j = i - 1
    while j >= 0 and not lines[j].strip():
        j -= 1
    end = j
    while j >= 0 and lines[j].strip() and not NOTE.match(lines[j]):
        j -= 1
    if j < 0 or not NOTE.match(lines[j]):
        return None
    words = " ".join(l.strip() for l in lines[j:end + 1])
    return NOTE.match(words).group(1).rstrip("*").strip()


def blocks_of(root, document):
    """The fenced blocks of a document; an error for a block that does not
    say what it holds, or for one that is never closed."""
    lines = open(os.path.join(root, document), encoding="utf-8").read().split("\n")
    found, errors = [], []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, kind = m.group(1), m.group(2), m.group(3)
        start = i
        body = []
        i += 1
        while i < len(lines) and not re.match(r"^\s*" + re.escape(fence[0]) + "{%d,}\s*$" % len(fence), lines[i]):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            errors.append("%s:%d: a fenced block that is never closed" % (document, start + 1))
            break
        i += 1
        if not kind:
            errors.append("%s:%d: a fenced block that does not say what it holds (sh, text...)"
                          % (document, start + 1))
            continue
        j = start - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        file = FILE_NOTE.match(lines[j]) if j >= 0 else None
        found.append(Block(document, start + 1, kind, "\n".join(body) + "\n", note_above(lines, start),
                           file.group(1) if file else None))
    return found, errors


def copy_tree(source, scratch):
    """A clone of the repository at `source`, with the working tree's
    changes laid over it; None when `source` is no git checkout."""
    inside = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"],
                            capture_output=True, text=True)
    if inside.returncode != 0:
        return None
    top = inside.stdout.strip()
    tree = os.path.join(scratch, "vok")
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", top, tree], check=True)
    listed = subprocess.run(["git", "-C", top, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in listed.decode().split("\0"):
        if not name:
            continue
        here, there = os.path.join(top, name), os.path.join(tree, name)
        if os.path.islink(here) or os.path.isfile(here):
            os.makedirs(os.path.dirname(there), exist_ok=True)
            if os.path.lexists(there):
                os.remove(there)
            shutil.copy2(here, there, follow_symlinks=False)
        elif os.path.lexists(there) and not os.path.isdir(there):
            os.remove(there)  # deleted in the working tree
    return tree


def environment(scratch):
    home = os.path.join(scratch, "home")
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    user = pwd.getpwuid(os.getuid()).pw_name
    path = "/usr/local/bin:/usr/bin:/bin"
    if os.getuid() == 0:
        path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    return {"PATH": path, "HOME": home, "LANG": "C.UTF-8", "USER": user, "LOGNAME": user,
            "SHELL": "/bin/bash", "TMPDIR": tmp}


def run_block(block, tree, env, scripts):
    script = os.path.join(scripts, "%03d.sh" % len(os.listdir(scripts)))
    with open(script, "w", encoding="utf-8") as handle:
        handle.write("set -e -o pipefail\n" + block.text)
    start = time.monotonic()
    try:
        r = subprocess.run(["/bin/bash", script], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=BLOCK_SECONDS, start_new_session=True)
        status, output = r.returncode, r.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        status = "a timeout of %d s" % BLOCK_SECONDS
        output = (e.stdout or b"").decode(errors="replace")
    return status, output, time.monotonic() - start


def inside(source, scratch):
    """Runs the blocks; in the mount namespace already."""
    blocks, errors = [], []
    for document in DOCUMENTS:
        found, wrong = blocks_of(source, document)
        blocks += found
        errors += wrong
    for b in blocks:
        if b.kind in WINDOWS and b.note is None:
            errors.append("%s: Windows commands without a note that says the tests do not run them"
                          % b.where())
    if errors:
        print("\n".join(errors))
        return 1

    tree = copy_tree(source, scratch)
    if tree is None:
        print("%s is no git checkout; skipped" % source)
        return SKIPPED
    env = environment(scratch)
    scripts = os.path.join(scratch, "blocks")
    os.makedirs(scripts)
    ran, left = 0, []
    for b in blocks:
        if b.file is not None:
            path = os.path.normpath(os.path.join(tree, b.file))
            if not path.startswith(tree + os.sep):
                print("%s: the file %s lies outside the copy" % (b.where(), b.file))
                return 1
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(b.text)
            print("== %s: wrote %s" % (b.where(), b.file), flush=True)
            continue
        if b.kind in WINDOWS:
            left.append(b)
        if b.kind not in SHELL:
            continue
        if b.note is not None:
            left.append(b)
            continue
        print("== %s" % b.where(), flush=True)
        status, output, seconds = run_block(b, tree, env, scripts)
        if status != 0:
            print(output[-20000:])
            print("%s: this block ended with status %s:\n%s" % (b.where(), status, b.text))
            return 1
        print("   %.1f s" % seconds, flush=True)
        ran += 1
    print("not run, as their notes say:")
    for b in left:
        print("   %s: %s" % (b.where(), b.note))
    print("%d blocks of commands ran, %d were left out" % (ran, len(left)))
    return 0


def in_namespace(source, scratch):
    """Runs this script again in a private mount namespace with a scratch
    /usr/local; None when no namespace can be had."""
    layer = os.path.join(scratch, "usr-local")
    os.makedirs(os.path.join(layer, "upper"))
    os.makedirs(os.path.join(layer, "work"))
    if os.getuid() == 0:
        prefix = ["unshare", "--mount", "--propagation", "private"]
        mount = ("mount -t overlay overlay -o lowerdir=/usr/local,upperdir=%s/upper,workdir=%s/work "
                 "/usr/local || mount -t tmpfs tmpfs /usr/local" % (layer, layer))
    else:
        prefix = ["unshare", "--map-root-user", "--mount", "--propagation", "private"]
        mount = "mount -t tmpfs tmpfs /usr/local"
    probe = subprocess.run(prefix + ["true"], capture_output=True)
    if probe.returncode != 0:
        return None
    command = prefix + ["/bin/sh", "-c", '%s && exec "$0" "$@"' % mount,
                        sys.executable, os.path.abspath(__file__), "--inside", source, scratch]
    return subprocess.run(command).returncode


def main():
    if sys.argv[1] == "--inside":
        return inside(os.path.abspath(sys.argv[2]), sys.argv[3])
    source, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get("VOK_PROGRAM"):
        print("VOK_PROGRAM names another program; the documents' commands build and run their "
              "own vok; skipped")
        return SKIPPED
    if os.path.lexists(scratch):
        subprocess.run(["chmod", "-R", "u+w", scratch])
        shutil.rmtree(scratch)
    os.makedirs(scratch)
    status = in_namespace(source, scratch)
    if status is None:
        print("no private mount namespace can be had here (unshare failed); skipped")
        return SKIPPED
    return status


if __name__ == "__main__":
    sys.exit(main())
