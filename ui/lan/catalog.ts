// Stand-in until the phone catalog lands: nothing is published and the price list stays unread.
export function registerCatalogTriggers(): () => void {
  return () => undefined;
}

export async function publishLanCatalog(): Promise<void> {
  // no catalog yet
}

export function schedulePublishLanCatalog(_delayMs = 300): void {
  // no catalog yet
}
