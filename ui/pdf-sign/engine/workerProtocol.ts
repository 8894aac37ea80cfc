// What the engine's pdf.js worker says besides pdf.js's own messages.

/** pdf.js's warning when it leaves an image out for exceeding the image-size limit. */
export const IMAGE_LEFT_OUT_WARNING = 'Image exceeded maximum allowed size';

/** The worker's message to the page when that happens (pdf.js ignores messages not meant for it). */
export const IMAGE_LEFT_OUT_MESSAGE = { quiverly: 'image-left-out' } as const;

export function isImageLeftOut(data: unknown): boolean {
  return typeof data === 'object' && data !== null && (data as { quiverly?: unknown }).quiverly === IMAGE_LEFT_OUT_MESSAGE.quiverly;
}
