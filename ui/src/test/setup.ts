import '@testing-library/jest-dom/vitest'
import { afterEach } from 'vitest'
import { cleanup, configure } from '@testing-library/react'

// Dates in tests are read in a fixed zone.
process.env.TZ = 'Asia/Manila'

// A busy CI machine may take longer than the default second.
configure({ asyncUtilTimeout: 5000 })

afterEach(() => {
  cleanup()
})
