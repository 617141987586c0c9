import '@testing-library/jest-dom/vitest'
import { afterEach } from 'vitest'
import { cleanup } from '@testing-library/react'

// Dates in tests are read in a fixed zone.
process.env.TZ = 'Asia/Manila'

afterEach(() => {
  cleanup()
})
