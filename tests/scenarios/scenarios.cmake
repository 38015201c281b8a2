# End-to-end checks written as scenario scripts: pelkin-sim plays each one headless, on the
# firmware built for the PC and on the chip image in the emulator, and fails when an `expect`
# line does.
pelkin_add_scenario(scenario.tour ${CMAKE_CURRENT_LIST_DIR}/tour.txt)
pelkin_add_scenario(scenario.player_states ${CMAKE_CURRENT_LIST_DIR}/player_states.txt)
# The README's example.
pelkin_add_scenario(scenario.readme_example ${PROJECT_SOURCE_DIR}/Sim/examples/scenario.txt)
# The golden pictures are the native run's frames at those times. While the player plays, the
# chip image keeps its own time per loop pass, so its bar may stand a pixel apart: the
# emulator's frames are compared with the native ones where the player stands still
# (tests/sim, EmulatorEngineShowsTheSameSteadyStates).
pelkin_add_scenario(scenario.golden_frames ${CMAKE_CURRENT_LIST_DIR}/golden_frames.txt ENGINE native)
