# The player model against the real switch filter, with the pins answered at the register seam.
# HAL_GetTick shares its module with HAL_Init, which calls the board's HAL_MspInit.
pelkin_add_test(player_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_model_test.cpp
  LIBS pelkin_menu pelkin_keylamp pelkin_platform pelkin_board)
