import { flushSync } from 'react-dom'
import { createRoot } from 'react-dom/client'
import { WorkspaceApp } from './WorkspaceApp'
import './styles.css'

// Start-up timing for the benchmark: from this module's start to the first
// screen in the document ("kestrova-first-render") and to the first frame
// drawn after it ("kestrova-first-screen").
performance.mark('kestrova-module-start')

const root = createRoot(document.getElementById('root')!)
flushSync(() => root.render(<WorkspaceApp />))
performance.measure('kestrova-first-render', 'kestrova-module-start')

requestAnimationFrame(() => {
  requestAnimationFrame(() => {
    performance.measure('kestrova-first-screen', 'kestrova-module-start')
  })
})
