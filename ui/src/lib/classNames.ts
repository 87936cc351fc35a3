/* Joins class names, a later Tailwind class winning over an earlier one of its kind. */
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Later classes win over earlier conflicting Tailwind utilities.
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// For the parts drawn at start, whose classes never conflict: resolving conflicts costs a large
// table built on first use, which would otherwise delay the first frame.
export function joinClassNames(...inputs: ClassValue[]): string {
  return clsx(inputs);
}
