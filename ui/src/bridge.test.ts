import { afterEach, describe, expect, it, vi } from 'vitest'
import { invokeCommand } from './bridge'

afterEach(() => {
  delete window.__kestrovaIpc
})

describe('invokeCommand', () => {
  it('passes the name and an empty argument object, and resolves with the result', async () => {
    const invoke = vi.fn(async () => ({ deviceId: 'ksw-1' }))
    window.__kestrovaIpc = { invoke }
    await expect(invokeCommand('get_device_identity')).resolves.toEqual({ deviceId: 'ksw-1' })
    expect(invoke).toHaveBeenCalledWith('get_device_identity', {})
  })

  it.each([
    ['an Error', new Error('Could not locate the user Documents folder.'), 'Could not locate the user Documents folder.'],
    ['a string', 'Command nope not found', 'Command nope not found'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('rejects with a plain string when the shell rejects with %s', async (_label, failure, text) => {
    window.__kestrovaIpc = { invoke: async () => Promise.reject(failure) }
    const outcome = await invokeCommand('create_office_document', { kind: 'document', title: 'x' }).catch((e) => e)
    expect(outcome).toBe(text)
  })

  it('rejects with a sentence when the page is not inside the desktop program', async () => {
    const outcome = await invokeCommand('get_device_identity').catch((e) => e)
    expect(typeof outcome).toBe('string')
    expect(outcome).toMatch(/desktop program is not available/)
  })
})
