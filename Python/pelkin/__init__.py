"""The pelkin player firmware on a virtual board, driven from Python.

    import pelkin
    board = pelkin.Board()               # the firmware built for the PC; engine="emu" runs the chip image
    board.arm()                          # the first press of each button only arms its filter
    board.tap("play")
    board.run_until("player playing == 1", within=1.0)
    print(board.status)

Conditions are those of a script's `expect` lines (pixel, frame, text, player, frames). Mistakes
raise pelkin.Error with pelkin-sim's message; a condition that does not hold in time raises
pelkin.WaitTimeout (an AssertionError) saying what was found.
"""

from ._pelkin import Board, Error, WaitTimeout

__all__ = ["Board", "Error", "WaitTimeout"]
