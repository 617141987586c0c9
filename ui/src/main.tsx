import { createRoot } from 'react-dom/client'
import { WorkspaceApp } from './WorkspaceApp'
import './styles.css'

// Start-up timing for the benchmark: from this module's start to the first
// frame drawn with the page's first screen.
performance.mark('kestrova-module-start')

createRoot(document.getElementById('root')!).render(<WorkspaceApp />)

requestAnimationFrame(() => {
  requestAnimationFrame(() => {
    performance.mark('kestrova-first-screen')
    performance.measure('kestrova-first-screen', 'kestrova-module-start', 'kestrova-first-screen')
  })
})
