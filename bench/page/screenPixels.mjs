// Reads X screen pixels straight from the server (XGetImage on the root window, as a screen
// capture does) in one long-lived helper: a few ms a read, where a capture through ImageMagick
// costs ~200 ms, too coarse for the window benchmarks' figures.
import { spawn } from "node:child_process";

const GRAB = `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
for line in sys.stdin:
    out = []
    for p in line.split():
        px, py = map(int, p.split(","))
        im = x.XGetImage(d, root, px, py, 1, 1, 0xFFFFFFFF, 2)
        v = x.XGetPixel(im, 0, 0)
        x.XDestroyImage(im)
        out.append("%d,%d,%d" % ((v >> 16) & 255, (v >> 8) & 255, v & 255))
    sys.stdout.write(" ".join(out) + "\\n")
    sys.stdout.flush()
`;

/** A reader of the X screen (DISPLAY): `capture(points)` gives the [r, g, b] at each [x, y], read at one moment. */
export function screenReader() {
  const helper = spawn("python3", ["-c", GRAB], { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let pending = "";
  helper.stdout.on("data", (chunk) => {
    pending += chunk;
    for (let nl; (nl = pending.indexOf("\n")) >= 0; pending = pending.slice(nl + 1)) waiting.shift()?.(pending.slice(0, nl));
  });
  return {
    capture(points) {
      return new Promise((resolve) => {
        waiting.push((line) => resolve(line.split(" ").map((c) => c.split(",").map(Number))));
        helper.stdin.write(points.map(([x, y]) => `${x},${y}`).join(" ") + "\n");
      });
    },
    close() {
      helper.stdin.end();
    },
  };
}
