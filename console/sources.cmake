# Console output's sources, shared by the target build and the host unit tests.
set(CONSOLE_SOURCES
)
