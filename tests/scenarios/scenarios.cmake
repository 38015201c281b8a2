# End-to-end checks written as scenario scripts: pelkin-sim plays each one headless, on the
# firmware built for the PC and on the chip image in the emulator, and fails when an `expect`
# line does.
pelkin_add_scenario(scenario.tour ${CMAKE_CURRENT_LIST_DIR}/tour.txt)
pelkin_add_scenario(scenario.player_states ${CMAKE_CURRENT_LIST_DIR}/player_states.txt)
# The README's example.
pelkin_add_scenario(scenario.readme_example ${PROJECT_SOURCE_DIR}/Sim/examples/scenario.txt)
# The golden pictures, in both engines: the native runner charges the chip image's measured
# costs, so the bar stands where it stands on the chip while the player plays.
pelkin_add_scenario(scenario.golden_frames ${CMAKE_CURRENT_LIST_DIR}/golden_frames.txt)
# Waits, "+" times, arm and a frame region: the steps count from what the firmware did.
pelkin_add_scenario(scenario.waits ${CMAKE_CURRENT_LIST_DIR}/waits.txt)
