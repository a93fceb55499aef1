#!/bin/sh
# Pelko.app's main application is not part of this build. This stand-in holds its place in the
# staged bundle, so that the app carries the signature its team is read from (the agent's and the
# helper's identity checks ask for it), and says so when it is started.
echo "Pelko: the main application is not part of this build; use pelkoctl and the menu-bar agent." >&2
exit 69
