#!/bin/sh
exec /opt/norvi-assistant/norvictl "$@"
