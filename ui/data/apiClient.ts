// The one HTTP client of the UI for the shop's cloud service, the response envelope every service
// answers in, and the one online test of every service.
import axios, {
  AxiosError,
  AxiosHeaders,
  CanceledError,
  type AxiosInstance,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
} from 'axios';
import { pageGlobals } from '../platform/page';
import { getCachedAppVersion } from './appVersion';
import { getDeviceToken, loadEnrollment } from './deviceEnrollment';
import { notify } from './notify';
import { REDACTED } from './safeLog';
import { getSessionUser } from './session';

// ---- settings -------------------------------------------------------------------------------

export const DEFAULT_CLOUD_BASE = 'http://127.0.0.1:8787/api';
export const API_TIMEOUT_MS = 12_000;
export const HEALTH_PROBE_TIMEOUT_MS = 3_000;
// Tells the cloud which client calls; the cloud knows this text.
export const APP_CLIENT_ID = 'kavrel-till-desktop';
export const ENROLLMENT_EXEMPT_PATHS = ['/devices/enroll', '/health'] as const;
export const DEVICE_TOKEN_HEADER = 'x-device-token';
export const APP_VERSION_HEADER = 'x-app-version';

export function normalizeBaseUrl(value: unknown): string {
  return String(value ?? '')
    .trim()
    .replace(/\/+$/, '');
}

function buildSetting(): string {
  const env = (import.meta as { env?: Record<string, unknown> }).env;
  const v = env?.VITE_CLOUD_BASE;
  return typeof v === 'string' ? v : DEFAULT_CLOUD_BASE;
}

// The build's cloud API base (VITE_CLOUD_BASE, default devcloud on loopback); tests may point it
// elsewhere with setApiBaseUrl.
export let API_BASE_URL = normalizeBaseUrl(buildSetting());

// ---- envelope -------------------------------------------------------------------------------

export interface ApiStatusValue<T = unknown> {
  status: 'success' | 'error' | string;
  data?: T;
  message?: string;
  [member: string]: unknown;
}

export interface ApiResponse<T = unknown> {
  data: ApiStatusValue<T>;
  status: number;
  statusText: string;
  headers: object;
  config: object;
}

// A failure with the shape of the client's HTTP failures (`response.status`, `response.data`).
export interface ApiFailure extends Error {
  response: { status: number; statusText: string; data: { status: 'error'; message: string; [member: string]: unknown } };
}

const STATUS_TEXT: Record<number, string> = { 200: 'OK', 201: 'Created', 404: 'Not Found' };

export function statusTextOf(status: number): string {
  return STATUS_TEXT[status] ?? 'Error';
}

// A service's local answer: {status: "success", data} with 200 "OK" (201 for a record created
// offline).
export function localAnswer<T>(payload: T, status = 200): ApiResponse<T> {
  return { data: { status: 'success', data: payload }, status, statusText: statusTextOf(status), headers: {}, config: {} };
}

// A body answered locally as it stands (its own status member), e.g. a sign-in result.
export function localEnvelope<T = unknown>(body: ApiStatusValue<T>, status = 200): ApiResponse<T> {
  return { data: body, status, statusText: statusTextOf(status), headers: {}, config: {} };
}

export function localNotFound(message: string): ApiResponse<never> {
  return { data: { status: 'error', message }, status: 404, statusText: 'Not Found', headers: {}, config: {} };
}

export function localFailure(status: number, message: string, extra: Record<string, unknown> = {}): ApiFailure {
  const e = new Error(message) as ApiFailure;
  e.name = 'LocalFailure';
  e.response = { status, statusText: statusTextOf(status), data: { status: 'error', message, ...extra } };
  return e;
}

// ---- failure kinds --------------------------------------------------------------------------

// The HTTP status of a failure, when the cloud (or a local service) answered one.
export function failureStatus(error: unknown): number | undefined {
  const s = (error as { response?: { status?: unknown } } | null)?.response?.status;
  return typeof s === 'number' ? s : undefined;
}

export function isCancelled(error: unknown): boolean {
  return axios.isCancel(error);
}

// No answer to rely on: nothing came back (network, time limit, refused before sending), or the
// cloud said it could not decide now (408, 429, 5xx).
export function isRetryableError(error: unknown): boolean {
  const s = failureStatus(error);
  return s === undefined || s === 408 || s === 429 || s >= 500;
}

export function isTransientStatus(error: unknown): boolean {
  const s = failureStatus(error);
  return s === undefined || s === 408 || s === 429 || s === 502 || s === 503 || s === 504;
}

// A definite answer: the cloud looked at the request and refused it.
export function isDefiniteRefusal(error: unknown): boolean {
  return !isRetryableError(error);
}

export function failureMessage(error: unknown): string | undefined {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data as { message?: unknown } | undefined;
  if (data && typeof data.message === 'string' && data.message !== '') return data.message;
  return undefined;
}

// ---- online test ----------------------------------------------------------------------------

declare global {
  interface Window {
    isSyncOnline?: boolean;
  }
}

// The sync engine's flag when it has been set, else the browser's, else true.
export function isOnline(): boolean {
  const g = pageGlobals() as { isSyncOnline?: unknown };
  if (typeof g.isSyncOnline === 'boolean') return g.isSyncOnline;
  if (typeof navigator !== 'undefined' && typeof navigator.onLine === 'boolean') return navigator.onLine;
  return true;
}

// Whether the latest request that went out to the cloud got its answer (a refusal is an answer; no
// reply, a time-out or a 408/429/5xx is not); null before any. The online flag follows probes and
// lags behind; this is what the cloud just did.
let lastCloudAnswered: boolean | null = null;

export function cloudAnsweredLast(): boolean | null {
  return lastCloudAnswered;
}

// ---- the client -----------------------------------------------------------------------------

export const api: AxiosInstance = axios.create({
  baseURL: API_BASE_URL || undefined,
  timeout: API_TIMEOUT_MS,
  headers: { 'Content-Type': 'application/json', 'X-App-Client': APP_CLIENT_ID },
});

export function setApiBaseUrl(url: string): void {
  API_BASE_URL = normalizeBaseUrl(url);
  api.defaults.baseURL = API_BASE_URL || undefined;
}

export function getApiBaseUrl(): string {
  return API_BASE_URL;
}

function urlOf(config: InternalAxiosRequestConfig): string {
  return String(config.url ?? '');
}

function isExempt(url: string): boolean {
  return ENROLLMENT_EXEMPT_PATHS.some((p) => url.includes(p));
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

function lacksUserId(v: unknown): boolean {
  return v === undefined || v === null || v === '' || v === 0;
}

export const NOT_ENROLLED_SUFFIX = ': device is not enrolled yet';

async function beforeRequest(config: InternalAxiosRequestConfig): Promise<InternalAxiosRequestConfig> {
  const url = urlOf(config);
  let token = getDeviceToken();
  if (!token) {
    await loadEnrollment();
    token = getDeviceToken();
  }
  if (!token && !isExempt(url)) {
    throw new CanceledError(`Blocked ${url}${NOT_ENROLLED_SUFFIX}`, config);
  }

  try {
    const headers = (config.headers ??= new AxiosHeaders());
    if (token) headers.set(DEVICE_TOKEN_HEADER, token);
    const version = getCachedAppVersion();
    if (version) headers.set(APP_VERSION_HEADER, version);
  } catch (e) {
    console.error('Error adding device token to request:', e instanceof Error ? e.message : 'unknown error');
  }

  try {
    const user = getSessionUser();
    const method = String(config.method ?? 'get').toLowerCase();
    if (user && user.id !== undefined && user.id !== null && user.id !== '' && method !== 'get' && !url.includes('/auth/') && !url.includes('/health')) {
      const userId = String(user.id);
      // The caller's object stays as it was: the body sent is a copy.
      if (config.data === undefined || config.data === null) config.data = { user_id: userId };
      else if (isPlainObject(config.data) && lacksUserId(config.data.user_id)) config.data = { ...config.data, user_id: userId };
    }
  } catch (e) {
    console.error('Error adding user ID to request:', e instanceof Error ? e.message : 'unknown error');
  }
  return config;
}

// The request as kept on answers and failures shows no device token, so whoever logs one
// later leaks nothing.
function scrubConfig(config: unknown): void {
  const headers = (config as { headers?: unknown } | null)?.headers;
  if (!headers || typeof headers !== 'object') return;
  if (headers instanceof AxiosHeaders) {
    if (headers.has(DEVICE_TOKEN_HEADER)) headers.set(DEVICE_TOKEN_HEADER, REDACTED);
    return;
  }
  for (const k of Object.keys(headers)) {
    if (k.toLowerCase() === DEVICE_TOKEN_HEADER) (headers as Record<string, unknown>)[k] = REDACTED;
  }
}

function bodyMessage(data: unknown): string | undefined {
  const m = (data as { message?: unknown } | null)?.message;
  return typeof m === 'string' && m !== '' ? m : undefined;
}

function logFailedAnswer(status: number, url: string, data: unknown): void {
  switch (status) {
    case 401:
      console.error('Unauthorized access. Please login again.');
      break;
    case 403:
      console.warn('Access forbidden. Insufficient permissions.');
      break;
    case 404:
      console.warn('Resource not found:', url);
      break;
    case 409:
      console.error(bodyMessage(data) ?? 'Conflict error occurred.');
      break;
    case 500:
      console.warn('Server error. Please try again later.');
      break;
    default:
      console.warn(bodyMessage(data) ?? 'An error occurred.');
  }
}

function afterFailure(error: unknown): Promise<never> {
  if (axios.isCancel(error)) return Promise.reject(error);
  lastCloudAnswered = isDefiniteRefusal(error);
  const e = error as AxiosError;
  scrubConfig(e?.config);
  if (e?.response) {
    const url = String(e.config?.url ?? '');
    if (!url.includes('/auth/')) logFailedAnswer(e.response.status, url, e.response.data);
  } else if (!e?.request) {
    notify.error('An unexpected error occurred.');
  }
  return Promise.reject(error);
}

api.interceptors.request.use(beforeRequest);
api.interceptors.response.use((response: AxiosResponse) => {
  lastCloudAnswered = true;
  scrubConfig(response.config);
  return response;
}, afterFailure);

// For operations the cloud does not offer.
export async function apiStub(moduleName: string): Promise<ApiResponse<never[]>> {
  console.warn(`[API STUB] The backend module '${moduleName}' is not implemented yet.`);
  return { data: { status: 'success', data: [] }, status: 200, statusText: 'OK', headers: {}, config: {} };
}
