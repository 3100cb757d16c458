# Console output's sources, shared by the target build and the host unit tests.
set(CONSOLE_SOURCES
  console/uart_put_char.cpp
  console/console_write.cpp
  console/format_number.cpp
  console/lp_print.cpp
)
