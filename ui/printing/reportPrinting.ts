// Report printing: natively as receipt images inside the shell, else as an HTML page through the
// browser's print dialog with the Ethiopic faces embedded.

export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

// Prints a complete HTML document through the browser; resolves when done, never rejects.
export async function printHtmlDocument(_html: string): Promise<void> {
  throw new Error('printHtmlDocument: not built yet');
}
