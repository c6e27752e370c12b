#!/usr/bin/env python3
# Scripted stand-in for whisper-cli, used by the caption tests. It reads
# "stand-in.json" from its own folder:
#   log        file that receives the argument list as a JSON array
#   pid_file   file that receives this process's id
#   lines      [{"stream": "out"|"err", "text": "..."} or {"stream": ..., "hex": "..."}]
#              each written with a line feed after it
#   stderr_fill  number of filler bytes written to stderr after the lines
#   sleep      seconds to wait before finishing
#   json       text written to <-of value>.json
#   exit       exit code (default 0); signal: a signal number to end with instead
import json
import os
import signal
import sys
import time


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "stand-in.json"), encoding="utf-8") as f:
        script = json.load(f)
    args = sys.argv[1:]
    if "log" in script:
        with open(script["log"], "w", encoding="utf-8") as f:
            json.dump(args, f)
    if "pid_file" in script:
        with open(script["pid_file"], "w", encoding="utf-8") as f:
            f.write(str(os.getpid()))

    streams = {"out": sys.stdout.buffer, "err": sys.stderr.buffer}
    for line in script.get("lines", []):
        data = bytes.fromhex(line["hex"]) if "hex" in line else line["text"].encode("utf-8")
        stream = streams[line.get("stream", "err")]
        stream.write(data + b"\n")
        stream.flush()
    fill = script.get("stderr_fill", 0)
    if fill:
        chunk = b"x" * 1023 + b"\n"
        written = 0
        while written < fill:
            sys.stderr.buffer.write(chunk)
            written += len(chunk)
        sys.stderr.buffer.flush()

    time.sleep(script.get("sleep", 0))

    if "json" in script:
        base = args[args.index("-of") + 1]
        with open(base + ".json", "w", encoding="utf-8") as f:
            f.write(script["json"])
    if "signal" in script:
        os.kill(os.getpid(), script["signal"])
        time.sleep(5)
    sys.exit(script.get("exit", 0))


if __name__ == "__main__":
    main()
