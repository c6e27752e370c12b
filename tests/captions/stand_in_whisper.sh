#!/bin/sh
# Scripted stand-in for whisper-cli (and ffmpeg) in the caption tests. It acts
# on files the test leaves in its own folder, each optional:
#   stdout.txt / stderr.txt  bytes written to that stream, as they are
#   fill                     that many more bytes of filler lines on stderr
#   sleep                    seconds to wait before finishing
#   output.json              copied to the "-of" value + ".json"
#   signal                   a signal to end with; otherwise exit with "exit" (default 0)
# It writes its arguments, one a line, to args.log and its process id to pid.
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args.log"
echo $$ > "$here/pid"

[ -f "$here/stdout.txt" ] && cat "$here/stdout.txt"
[ -f "$here/stderr.txt" ] && cat "$here/stderr.txt" >&2
if [ -f "$here/fill" ]; then
  yes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx \
    | head -c "$(cat "$here/fill")" >&2
fi
[ -f "$here/sleep" ] && sleep "$(cat "$here/sleep")"

if [ -f "$here/output.json" ]; then
  base=""
  take=0
  for arg in "$@"; do
    if [ "$take" = 1 ]; then base=$arg; take=0; fi
    [ "$arg" = "-of" ] && take=1
  done
  cp "$here/output.json" "$base.json"
fi
if [ -f "$here/signal" ]; then
  kill -"$(cat "$here/signal")" $$
  sleep 5
fi
exit "$(cat "$here/exit" 2>/dev/null || echo 0)"
