#!/usr/bin/env bash
# Placeholder until the font catalogue lands.
exit 0
