import { describe, expect, it } from "vitest";
import {
  INITIAL_PACING,
  nextPacing,
  pauseLeft,
  retryPause,
  type PacingEvent,
  type StartPacing,
} from "../../ui/src/supervision/startPacing";

describe("retryPause", () => {
  it.each([
    [0, 0],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 16_000],
    [5, 32_000],
    [6, 60_000],
    [7, 60_000],
    [1000, 60_000],
  ])("after %i failures in a row waits %i ms", (failures, pause) => {
    expect(retryPause(failures)).toBe(pause);
  });
});

describe("nextPacing", () => {
  const idle = (failures: number): StartPacing => ({ phase: "idle", failures });
  const paused = (failures: number, until: number): StartPacing => ({ phase: "paused", failures, until });
  const failed = (now: number): PacingEvent => ({ type: "automatic-start-failed", now });

  it.each<[string, StartPacing, PacingEvent, StartPacing]>([
    ["the first start uses up the launch's own", INITIAL_PACING, { type: "start-requested" }, idle(0)],
    ["a later start changes nothing", idle(2), { type: "start-requested" }, idle(2)],
    ["the launch's start failing pauses 2 s", INITIAL_PACING, failed(100), paused(1, 2100)],
    ["a failed retry doubles the pause", idle(1), failed(5000), paused(2, 9000)],
    ["a streak's sixth failure waits the longest pause", idle(5), failed(0), paused(6, 60_000)],
    ["and so does every one after it", idle(9), failed(0), paused(10, 60_000)],
    ["the end of a pause keeps the streak", paused(3, 8000), { type: "pause-over" }, idle(3)],
    ["a pause-over with none pending changes nothing", idle(3), { type: "pause-over" }, idle(3)],
    ["Running or Ready ends the streak", paused(4, 9000), { type: "engine-up" }, idle(0)],
    ["and ends the launch's own start", INITIAL_PACING, { type: "engine-up" }, idle(0)],
  ])("%s", (_name, before, event, after) => {
    expect(nextPacing(before, event)).toEqual(after);
  });

  it.each<[StartPacing, number, number]>([
    [paused(1, 2000), 500, 1500],
    [paused(1, 2000), 2500, 0],
    [idle(3), 0, 0],
    [INITIAL_PACING, 0, 0],
  ])("%j at %i ms has %i ms of pause left", (pacing, now, left) => {
    expect(pauseLeft(pacing, now)).toBe(left);
  });
});
