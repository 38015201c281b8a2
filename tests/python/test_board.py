"""The Python module as a test engineer uses it: a board per test from the plugin's fixture,
buttons, waits on conditions, the frame, the player and the switch filter's verdicts."""

import pytest

import pelkin


def test_playing_starts_after_the_filter_is_armed(pelkin_board):
    board = pelkin_board
    board.run_for(0.1)
    board.tap("play")
    board.run_for(0.2)
    assert not board.player["playing"], "the first press after reset only arms the filter"
    assert board.switch_verdicts[0][:2] == ("play", "armed")
    board.tap("play")
    instant = board.run_until("player playing == 1", within=1.0)
    assert board.player["playing"]
    assert 0.3 < instant <= board.time
    start = board.player["position"]
    board.run_for("1s")
    assert start + 0.05 < board.player["position"] < start + 0.11, "about a tenth of the track a second"


def test_waits_see_frames_as_they_came_and_time_out_saying_what_was_found(pelkin_board):
    board = pelkin_board
    instant = board.run_until("frames >= 3", within="1s")
    assert board.frames >= 3
    assert instant < board.time + 1e-9
    with pytest.raises(pelkin.WaitTimeout) as e:
        board.run_until("player speed == 2", within=0.2)
    assert "not met within 0.200 s" in str(e.value)
    assert "found" in str(e.value)
    assert isinstance(e.value, AssertionError)


def test_the_frame_in_three_forms(pelkin_board):
    board = pelkin_board
    board.run_until("frames >= 1", within=1.0)
    rows = board.frame_rows()
    assert len(rows) == 32 and all(len(r) == 128 and set(r) <= {"#", "."} for r in rows)
    frame = board.frame
    assert len(frame) == 512
    lit = sum(bin(b).count("1") for b in frame)
    assert lit == sum(r.count("#") for r in rows) > 0
    png = board.frame_png(scale=4)
    assert png[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.press("stop"), "unknown button 'stop' (buttons: theme, loop, backward, play, forward, speed)"),
        (lambda b: b.run_for("soon"), "bad duration 'soon'"),
        (lambda b: b.run_until("player colour == 1"), "player"),
        (lambda b: pelkin.Board(engine="gpu"), "bad --engine 'gpu' (native, emu or both)"),
        (lambda b: pelkin.Board(firmware="/nonexistent/fw.so"), "/nonexistent/fw.so"),
    ],
)
def test_mistakes_raise_errors_with_the_command_lines_messages(pelkin_board, call, message):
    with pytest.raises(pelkin.Error) as e:
        call(pelkin_board)
    assert message in str(e.value)


def test_both_engines_give_the_same_frames():
    boards = [pelkin.Board(engine="native"), pelkin.Board(engine="emu")]
    for b in boards:
        b.arm()
        b.tap("play", hold="100ms")
        b.run_for(0.5)
    assert boards[0].frame == boards[1].frame
    assert boards[0].frames == boards[1].frames
    assert [v[:2] for v in boards[0].switch_verdicts] == [v[:2] for v in boards[1].switch_verdicts]
    assert boards[1].engine == "emu"
