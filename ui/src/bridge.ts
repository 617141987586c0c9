// The page's one way to the native side: the desktop shell defines
// window.__kestrovaIpc before any page script runs.

export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  return String(failure)
}

export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const ipc = typeof window === 'undefined' ? undefined : window.__kestrovaIpc
  if (!ipc || typeof ipc.invoke !== 'function') {
    throw 'The Kestrova desktop program is not available: this page must be opened inside Kestrova Offline Workspace.'
  }
  try {
    return (await ipc.invoke(name, args)) as T
  } catch (failure) {
    throw failureText(failure)
  }
}
