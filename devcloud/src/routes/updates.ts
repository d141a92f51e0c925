// The update service: the till asks GET /api/updates/desktop/:target/:arch/:current_version and
// gets 204 (nothing offered) or the manifest of the newest release published for its target
// and architecture: { version, notes, pub_date, url, signature } with `signature` the base64 of
// the package's .minisig file (made with minisign). Packages are served under
// /api/updates/packages/:id. The device token is read when sent, never required, so a till that
// is not enrolled yet can still update.
//
// Releases live in memory per store (they are made at test time): POST /__dev/updates publishes
// { target, arch, version, notes?, pub_date?, signature, package_base64, truncate_at? };
// truncate_at cuts the package's download after that many bytes (the announced length stays);
// DELETE /__dev/updates removes them all; GET /__dev/updates lists them.
import { HttpError, isObject, type JsonObject } from '../http.ts';
import type { Store } from '../db.ts';
import type { Router } from '../router.ts';
import { newId } from '../secrets.ts';

export interface Release {
  id: string;
  target: string;
  arch: string;
  version: string;
  notes: string | null;
  pub_date: string | null;
  signature: string;
  package: Buffer;
  truncate_at: number | null;
  published_at: string;
}

const releasesByStore = new WeakMap<Store, Release[]>();

function releases(store: Store): Release[] {
  let list = releasesByStore.get(store);
  if (!list) {
    list = [];
    releasesByStore.set(store, list);
  }
  return list;
}

const NAME = /^[A-Za-z0-9._+-]{1,64}$/;

function name(body: Record<string, unknown>, key: string): string {
  const v = body[key];
  if (typeof v !== 'string' || !NAME.test(v)) throw new HttpError(400, `${key} must be a short name (letters, digits, . _ + -)`);
  return v;
}

function optionalString(body: Record<string, unknown>, key: string): string | null {
  const v = body[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== 'string') throw new HttpError(400, `${key} must be a text`);
  return v;
}

function describe(r: Release): JsonObject {
  return {
    id: r.id,
    target: r.target,
    arch: r.arch,
    version: r.version,
    notes: r.notes,
    pub_date: r.pub_date,
    size: r.package.length,
    truncate_at: r.truncate_at,
    published_at: r.published_at,
  };
}

export function publishRelease(store: Store, body: unknown, now: Date): Release {
  if (!isObject(body)) throw new HttpError(400, 'A release is an object');
  const pkg = body.package_base64;
  if (typeof pkg !== 'string' || pkg === '') throw new HttpError(400, 'package_base64 is required');
  const signature = optionalString(body, 'signature') ?? '';
  const truncate = body.truncate_at;
  if (truncate !== undefined && truncate !== null && (!Number.isInteger(truncate) || (truncate as number) < 0)) {
    throw new HttpError(400, 'truncate_at must be a byte count');
  }
  const release: Release = {
    id: newId(),
    target: name(body, 'target'),
    arch: name(body, 'arch'),
    version: name(body, 'version'),
    notes: optionalString(body, 'notes'),
    pub_date: optionalString(body, 'pub_date'),
    signature,
    package: Buffer.from(pkg, 'base64'),
    truncate_at: (truncate as number | null | undefined) ?? null,
    published_at: now.toISOString(),
  };
  releases(store).push(release);
  return release;
}

// The admin routes of the update service; null when the route is not one of them.
export function updatesAdmin(route: string, body: unknown, store: Store, now: Date): { status: number; body: unknown } | null {
  switch (route) {
    case 'GET /__dev/updates':
      return { status: 200, body: { releases: releases(store).map(describe) } };
    case 'POST /__dev/updates':
      try {
        return { status: 201, body: { release: describe(publishRelease(store, body, now)) } };
      } catch (e) {
        if (e instanceof HttpError) return { status: e.status, body: { status: 'error', message: e.message } };
        throw e;
      }
    case 'DELETE /__dev/updates':
      releases(store).length = 0;
      return { status: 200, body: { ok: true } };
    default:
      return null;
  }
}

export function registerUpdates(router: Router): void {
  router.get(
    '/api/updates/desktop/:target/:arch/:current',
    ({ params, store, req }) => {
      const list = releases(store).filter((r) => r.target === params.target && r.arch === params.arch);
      const latest = list[list.length - 1];
      if (!latest || latest.version === params.current) return { status: 204, body: null };
      const host = req.headers.host ?? '127.0.0.1';
      return {
        body: {
          version: latest.version,
          notes: latest.notes,
          pub_date: latest.pub_date,
          url: `http://${host}/api/updates/packages/${latest.id}`,
          signature: latest.signature,
        },
      };
    },
    { open: true },
  );

  router.get(
    '/api/updates/packages/:id',
    ({ params, store }) => {
      const release = releases(store).find((r) => r.id === params.id);
      if (!release) throw new HttpError(404, 'No such update package');
      return {
        body: null,
        raw: { bytes: release.package, type: 'application/gzip', cutAfter: release.truncate_at },
      };
    },
    { open: true },
  );
}
