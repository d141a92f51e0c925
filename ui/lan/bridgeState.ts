// The bridge's module state that the catalog and the handlers read.
import type { CatalogMenuItem } from './catalogTypes';

let started = false;
let menuMap: Map<string, CatalogMenuItem> = new Map();
let allowedMap: Map<string, Set<string>> = new Map();

export function isBridgeStarted(): boolean {
  return started;
}

export function markBridgeStarted(): void {
  started = true;
}

export function getMenuMap(): Map<string, CatalogMenuItem> {
  return menuMap;
}

export function getAllowedMap(): Map<string, Set<string>> {
  return allowedMap;
}

export function setCatalogMaps(menu: Map<string, CatalogMenuItem>, allowed: Map<string, Set<string>>): void {
  menuMap = menu;
  allowedMap = allowed;
}

export function getStation(): unknown {
  return null;
}
