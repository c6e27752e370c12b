export const microsPerSecond = 1000000;

/**
 * The frame rate used for frame arithmetic. A stored rate whose numerator or denominator is not a
 * positive number has no usable frame length, so it counts as 30/1, the rate new projects get.
 */
export function effectiveFrameRate(num: number, den: number): { num: number; den: number } {
  if (!(Number.isFinite(num) && num > 0 && Number.isFinite(den) && den > 0)) return { num: 30, den: 1 };
  return { num, den };
}

export function usToSeconds(us: number): number {
  return us / microsPerSecond;
}

function isPositiveRate(num: number, den: number): boolean {
  return Number.isFinite(num) && num > 0 && Number.isFinite(den) && den > 0;
}

/** Whole frame count at the rate, halves rounded up; 0 for a rate that is not positive. */
export function usToFrames(us: number, frameRateNum: number, frameRateDen: number): number {
  if (!isPositiveRate(frameRateNum, frameRateDen)) return 0;
  return Math.round((us * frameRateNum) / microsPerSecond / frameRateDen);
}

/** One frame's length in microseconds at the rate. */
export function frameDurationUs(frameRateNum: number, frameRateDen: number): number {
  const { num, den } = effectiveFrameRate(frameRateNum, frameRateDen);
  return (microsPerSecond * den) / num;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** m:ss below an hour, h:mm:ss from an hour on; negative times read as 0. */
export function formatDuration(us: number): string {
  const t = Math.max(0, Math.floor((Number.isFinite(us) ? us : 0) / microsPerSecond));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/**
 * HH:MM:SS:FF without drop-frame numbering: at a fractional rate the frame field counts modulo the
 * rounded rate while the seconds come from the exact rate. Whole seconds are counted as
 * floor(frames × den / num) in exact integers, never by dividing by a rounded rate, so 1001 s at
 * 24000/1001 reads 00:16:41:00. A rate that is not positive has no frames: 00:00:00:00.
 */
export function formatTimecode(us: number, frameRateNum: number, frameRateDen: number): string {
  if (!isPositiveRate(frameRateNum, frameRateDen)) return "00:00:00:00";
  const num = frameRateNum;
  const den = frameRateDen;
  const frames = Math.max(0, usToFrames(Number.isFinite(us) ? us : 0, num, den));
  const ff = frames % Math.max(1, Math.round(num / den));
  const seconds = Math.floor((frames * den) / num);
  const ss = seconds % 60;
  const mm = Math.floor(seconds / 60) % 60;
  const hh = Math.floor(seconds / 3600);
  return `${pad2(hh)}:${pad2(mm)}:${pad2(ss)}:${pad2(ff)}`;
}
