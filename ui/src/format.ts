// Sizes are whole byte counts; the arithmetic stays in integers so that
// halves round upward exactly.
export function formatSize(bytes: number): string {
  const n = Math.max(0, Math.floor(bytes))
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${Math.floor((n + 512) / 1024)} KB`
  const tenths = Math.floor((n * 10 + 524288) / 1048576)
  return `${Math.floor(tenths / 10)}.${tenths % 10} MB`
}

// Local time zone, "en-PH" conventions: "Jan 5, 12:07 AM".
export function formatModified(seconds: number): string {
  if (seconds === 0) return 'new'
  return new Date(seconds * 1000).toLocaleString('en-PH', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  })
}
