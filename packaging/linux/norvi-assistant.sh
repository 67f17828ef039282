#!/bin/sh
# The programs look for data/ beside themselves, so they run from the install directory.
exec /opt/norvi-assistant/norvi_assistant "$@"
