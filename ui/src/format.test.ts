import { describe, expect, it } from 'vitest'
import { formatModified, formatSize } from './format'

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1048064, '1024 KB'],
    [1048576, '1.0 MB'],
    [1101005, '1.1 MB'], // 1.05000019 MB
    [1100004, '1.0 MB'], // 1.04904556 MB
    [1153434, '1.1 MB'], // 1.0999966 MB
    [2621440, '2.5 MB'],
    [10 * 1048576 + 52429 * 2, '10.1 MB'],
  ])('%i bytes reads %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text)
  })
})

describe('formatModified', () => {
  it('shows "new" for time 0', () => {
    expect(formatModified(0)).toBe('new')
  })

  it.each([
    // Asia/Manila is UTC+8 (set in the test setup)
    [Date.UTC(2024, 0, 4, 16, 7) / 1000, /^Jan 5, 12:07\sAM$/],
    [Date.UTC(2024, 11, 25, 5, 59) / 1000, /^Dec 25, 01:59\sPM$/],
    [1, /^Jan 1, 08:00\sAM$/],
  ])('formats %i in the local zone as en-PH', (seconds, pattern) => {
    const text = formatModified(seconds)
    expect(text).toMatch(pattern)
    expect(text).not.toBe('new')
  })
})
