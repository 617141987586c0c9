import { createRoot } from 'react-dom/client'
import { WorkspaceApp } from './WorkspaceApp'
import './styles.css'

createRoot(document.getElementById('root')!).render(<WorkspaceApp />)
