import { wordmark } from '../settings'

// The product mark, drawn inline with the same shapes as kestrova-mark.svg.
export function BrandMark() {
  return (
    <svg className="kestrova-mark" viewBox="0 0 128 88" role="img" aria-label={wordmark}>
      <path
        d="M35 56c-11 0-20-9-20-20s9-20 20-20c7 0 13 3 17 8 4-10 14-17 26-17 16 0 29 13 29 29S94 65 78 65c-11 0-21-7-26-16-4 4-10 7-17 7Z"
        fill="#f8fbff"
        stroke="#0a86c8"
        strokeWidth="7"
      />
      <circle cx="35" cy="36" r="13" fill="none" stroke="#0276b5" strokeWidth="8" />
      <circle cx="78" cy="36" r="22" fill="none" stroke="#0a86c8" strokeWidth="9" />
      <circle cx="106" cy="39" r="13" fill="none" stroke="#0a86c8" strokeWidth="8" />
      <line x1="22" y1="76" x2="62" y2="76" fill="none" stroke="#0a86c8" strokeWidth="5" strokeLinecap="round" />
      <line x1="70" y1="76" x2="97" y2="76" fill="none" stroke="#008777" strokeWidth="5" strokeLinecap="round" />
      <line x1="104" y1="76" x2="116" y2="76" fill="none" stroke="#e0a72d" strokeWidth="5" strokeLinecap="round" />
    </svg>
  )
}

export function BrandLockup({ light = false }: { light?: boolean }) {
  return (
    <div className={light ? 'brand-lockup light' : 'brand-lockup'} role="group" aria-label="Kestrova Offline Workspace">
      <BrandMark />
      <div className="brand-text">
        <strong>{wordmark}</strong>
        <span>Offline Workspace</span>
      </div>
    </div>
  )
}
