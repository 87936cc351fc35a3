import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PREVIEW_PIXEL_LIMIT, PreviewImage, previewFits } from "../../ui/src/models/PreviewImage";
import { probeSizes } from "./imageProbe";

describe("a model's preview", () => {
  it.each([
    [6000, 6000, true], // exactly the limit
    [6000, 6001, false],
    [20000, 20000, false],
    [0, 0, false],
  ])("of %i × %i pixels may be drawn: %s", (width, height, fits) => {
    expect(previewFits(width, height)).toBe(fits);
    expect(PREVIEW_PIXEL_LIMIT).toBe(36_000_000);
  });

  it.each([
    ["https://img.test/small.png", [832, 1216] as [number, number], true],
    ["https://img.test/huge.png", [20000, 20000] as [number, number], false],
    ["https://img.test/broken.png", "error" as const, false],
  ])("%s is drawn at card size only when it fits", async (src, size, drawn) => {
    probeSizes.set(src, size);
    render(
      <PreviewImage src={src} alt="a model" width={300} height={400} placeholder={<span>no preview</span>} />,
    );
    if (drawn) {
      const image = await screen.findByRole("img", { name: "a model" });
      expect([image.getAttribute("width"), image.getAttribute("height")]).toEqual(["300", "400"]);
      expect(screen.queryByText("no preview")).toBeNull();
    } else {
      // Checked, refused: the placeholder stays and no picture is ever put on the page.
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(screen.getByText("no preview")).toBeInTheDocument();
      expect(screen.queryByRole("img")).toBeNull();
    }
  });
});
