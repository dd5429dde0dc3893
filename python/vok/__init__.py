"""Convert WRK sequencer work files into Standard MIDI Files.

vok converts a work file (.wrk) into a Standard MIDI File of format 1, byte
for byte as the vok program does, and converts a damaged file as far as it
goes. Nothing here prints, and a damaged file or one that is no work file
raises nothing: what became of it is in the result.

    >>> import vok
    >>> r = vok.convert(open("examples/ballad.wrk", "rb").read())
    >>> r.outcome, r.exit_status, len(r.midi)
    (<Outcome.CONVERTED: 'converted'>, 0, 1574)

- convert(data, limit=...) converts bytes into a Result: its .midi (the
  MIDI file as bytes, or None), .outcome, .warnings (the lines the program
  shows for the file), .mended and .exit_status.
- convert_file(path, out_path=None) converts a file and writes its output
  as the program does: beside it as NAME.mid, through a temporary file that
  takes the output's name only once it is whole, so that a failure leaves
  nothing and an older output as it was.
- dump(data, name=...) lists what a work file holds, as `vok --dump --json`
  does, as a dict.

Exceptions are for misuse only: TypeError for data that is not bytes-like,
ValueError for a limit that is not positive, OSError from the files of
convert_file, MemoryError when not even a result can be had. convert_file
reads, converts and writes without the interpreter's lock, and convert lets
go of it for a work file of 32 KiB or more (a smaller one converts in less
time than handing the lock over takes), so that threads convert at once: a
concurrent.futures.ThreadPoolExecutor converts large songs on every core.
"""

from __future__ import annotations

import enum
import json
import os
import threading
from dataclasses import dataclass
from typing import Optional, Tuple, Union

from . import _vok

__all__ = [
    "Listing",
    "OUTPUT_LIMIT",
    "Outcome",
    "Result",
    "convert",
    "convert_file",
    "dump",
]

__version__: str = _vok.version()

#: The most bytes an output may take, and the limit the program has: 4 GiB
#: less one byte, so that every chunk length of the file fits in 32 bits.
OUTPUT_LIMIT: int = 0xFFFFFFFF

BytesLike = Union[bytes, bytearray, memoryview]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Outcome(str, enum.Enum):
    """What became of a work file. Each compares equal to its name."""

    #: The whole song converted.
    CONVERTED = "converted"
    #: Converted up to the damage, or with a sysex bank mended or lost; the
    #: warnings say what the output holds and lacks.
    DAMAGED = "damaged"
    #: Not a work file: no output; the warning says why.
    NOT_WORK = "not-work"
    #: The output would pass its limit: no output.
    TOO_LARGE = "too-large"
    #: Memory ran out: no output.
    NO_MEMORY = "no-memory"

    def __str__(self) -> str:
        return self.value


_OUTCOMES = (Outcome.CONVERTED, Outcome.DAMAGED, Outcome.NOT_WORK, Outcome.TOO_LARGE,
             Outcome.NO_MEMORY)


@dataclass(frozen=True)
class Result:
    """What became of one work file.

    midi: the Standard MIDI File (bytes), or None when there is none.
    outcome: an Outcome.
    warnings: the lines the program shows for the file on standard error,
        in its order (it writes most of them as "vok: NAME: LINE"): what a
        damaged output holds and lacks, one line per sysex bank mended, or
        why there is no output. Empty for a clean conversion.
    mended: the lines of warnings that tell of a mended sysex bank.
    exit_status: the exit status the program gives for this file alone:
        0 converted, 2 damaged, not a work file or too large, 1 out of memory.
    """

    outcome: Outcome
    midi: Optional[bytes]
    warnings: Tuple[str, ...]
    mended: Tuple[str, ...]
    exit_status: int


class Listing(dict):
    """The listing of a work file: the dict of `vok --dump --json`.

    It is empty when there is no listing (a file that is no work file, or
    memory running out). Its attributes tell what the program says of it:
    outcome (Outcome.CONVERTED: listed to the end without damage;
    DAMAGED; NOT_WORK; NO_MEMORY), warnings (its lines on standard error)
    and exit_status.
    """

    outcome: Outcome
    warnings: Tuple[str, ...]
    exit_status: int

    def __init__(self, items: dict, outcome: Outcome, warnings: Tuple[str, ...],
                 exit_status: int) -> None:
        super().__init__(items)
        self.outcome = outcome
        self.warnings = warnings
        self.exit_status = exit_status

    def __repr__(self) -> str:
        return "Listing(%s, outcome=%r, warnings=%r, exit_status=%r)" % (
            dict.__repr__(self), self.outcome, self.warnings, self.exit_status)


# One converter per thread: its buffers serve file after file.
_local = threading.local()


def _converter() -> "_vok.Converter":
    c = getattr(_local, "converter", None)
    if c is None:
        c = _local.converter = _vok.Converter()
    return c


def _text(line: bytes) -> str:
    return line.decode("utf-8", "surrogateescape")


def _limit(limit: Optional[int]) -> int:
    if limit is None:
        return OUTPUT_LIMIT
    if isinstance(limit, bool) or not isinstance(limit, int):
        raise TypeError("limit must be an int, not %s" % type(limit).__name__)
    if limit < 1:
        raise ValueError("limit must be at least 1 byte, not %d" % limit)
    return min(limit, OUTPUT_LIMIT)


def convert(data: BytesLike, *, limit: Optional[int] = None) -> Result:
    """Converts the work file `data` (bytes-like) into a Standard MIDI File.

    limit: the most bytes the output may take (default, and most,
    OUTPUT_LIMIT, as the program has it); an output that would pass it is
    refused while it is written, as Outcome.TOO_LARGE.
    """
    return _result(*_converter().convert(data, _limit(limit)))


def _result(outcome: int, status: int, midi: Optional[bytes], lines: Tuple[bytes, ...],
            mended: int) -> Result:
    warnings = tuple(_text(line) for line in lines)
    return Result(_OUTCOMES[outcome], midi, warnings, warnings[len(warnings) - mended:] if mended else (),
                  status)


def _output_path(path: str) -> str:
    # As the program names it: the name up to its last dot, then ".mid".
    head, tail = os.path.split(path)
    dot = tail.rfind(".")
    return os.path.join(head, (tail[:dot] if dot >= 0 else tail) + ".mid")


def convert_file(path: PathLike, out_path: Optional[PathLike] = None, *,
                 limit: Optional[int] = None) -> Result:
    """Converts the work file at `path` and writes its output, as the
    program does.

    The output goes to `out_path`, or beside the work file under its name up
    to the last dot and ".mid" (song.wrk gives song.mid). It is written into
    a temporary file in the output's directory and renamed once it is whole,
    so that no one sees half a file: when there is no output (Result.midi
    is None) or a write fails, nothing is left and an older output stays as
    it was. A file it replaces keeps its permissions.

    Raises OSError when the work file cannot be read or the output cannot
    be written, ValueError when the output would replace the work file.
    """
    work = os.fsdecode(os.fspath(path))
    out = _output_path(work) if out_path is None else os.fsdecode(os.fspath(out_path))
    # The files are read and written without the interpreter's lock, with
    # the conversion between them.
    return _result(*_converter().convert_file(work, out, _limit(limit)))


def dump(data: BytesLike, name: str = "") -> Listing:
    """Lists what the work file `data` holds, as `vok --dump --json NAME`
    does: the header, every block and its fields, and where damage stops
    the conversion. `name` is the name the listing shows as "file"."""
    if not isinstance(name, str):
        raise TypeError("name must be a str, not %s" % type(name).__name__)
    outcome, status, listing, lines, _ = _converter().dump(
        data, name.encode("utf-8", "surrogateescape"), True)
    items = json.loads(_text(listing)) if listing else {}
    return Listing(items, _OUTCOMES[outcome], tuple(_text(line) for line in lines), status)
