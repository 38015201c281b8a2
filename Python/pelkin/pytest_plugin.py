"""pytest plugin: a fresh board for each test, as the command line says.

Use it with `-p pelkin.pytest_plugin` (or `pytest_plugins = ["pelkin.pytest_plugin"]` in a
conftest.py); the options are --pelkin-engine, --pelkin-firmware, --pelkin-bounce and
--pelkin-seed.
"""

import pytest

import pelkin


def pytest_addoption(parser):
    group = parser.getgroup("pelkin", "the pelkin board")
    group.addoption("--pelkin-engine", default="native", choices=["native", "emu"],
                    help="what runs the firmware: native (built for the PC) or emu (the chip image)")
    group.addoption("--pelkin-firmware", default=None,
                    help="the firmware image; default: the one built with the module")
    group.addoption("--pelkin-bounce", type=int, default=0, help="contact bounce of the buttons in ms")
    group.addoption("--pelkin-seed", type=int, default=1, help="seed of the bounce pattern")


@pytest.fixture
def pelkin_board(request):
    """A board just out of reset, with the engine, firmware, bounce and seed of the options."""
    o = request.config.option
    return pelkin.Board(engine=o.pelkin_engine, firmware=o.pelkin_firmware,
                        bounce_ms=o.pelkin_bounce, seed=o.pelkin_seed)
